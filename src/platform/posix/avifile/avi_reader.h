// The AVI reader's file object over an image in memory, for the fuzzer; AVIFileOpenA(OF_READ)
// reaches the same objects over a mapped file.
#pragma once

#include <cstddef>
#include <cstdint>

struct AviFileObject;

namespace tavi::avifile {

// The reader's file object over an AVI image in memory that the caller keeps alive longer than
// the object and its streams (the fuzzer's input). AVIERR_FILEREAD when it is not an AVI image.
int32_t OpenAviReaderImage(const uint8_t* bytes, size_t length, AviFileObject** file);

}  // namespace tavi::avifile
