// The RIFF AVI parser: the layout of an AVI image in memory and the walk over a stream's chunks,
// each once. It takes the image's bytes and real length, so that a mapped file and the fuzzer
// share it, and it reads nothing outside them. The Linux AVI reader answers from it; the Windows
// build bounds its reads of the platform's AVIFile by it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::avi {

constexpr unsigned kMaxStreams = 100;  // stream numbers are two decimal digits

struct StreamLayout {
    uint8_t header[56];     // the strh record, zero-filled past what the file holds
    const uint8_t* format;  // the strf record inside the image, or null
    uint32_t formatBytes;
    char name[64];  // from strn, NUL-terminated
};

struct AviLayout {
    // The avih record, zero-filled past what the file holds.
    uint32_t microSecPerFrame;
    uint32_t maxBytesPerSec;
    uint32_t flags;
    uint32_t totalFrames;
    uint32_t declaredStreams;
    uint32_t suggestedBufferSize;
    uint32_t width;
    uint32_t height;

    unsigned streamCount;
    StreamLayout streams[kMaxStreams];

    // The first RIFF's movi list: offset of its "movi" type word and the end of its data.
    uint64_t moviType;
    uint64_t moviEnd;
    // The idx1 chunk's entries, when there is one.
    uint64_t indexStart;
    uint64_t indexEntries;
};

// Parses the headers of the AVI image. False when it is not a RIFF AVI image with a main header
// and a movi list inside the bytes given.
bool ParseAvi(const uint8_t* image, size_t length, AviLayout* out);

// Calls `visit(context, bytes, size)` for each data chunk of stream `stream` in file order (through
// idx1 when it is usable, else by walking movi, LIST rec included, and then, unless
// `firstPartOnly`, the movi lists of any further AVIX parts), each chunk once. Every chunk handed
// on lies wholly inside the image. Stops early when `visit` returns false.
typedef bool (*ChunkVisitor)(void* context, const uint8_t* bytes, uint32_t size);
void ForEachStreamChunk(const uint8_t* image, size_t length, const AviLayout& layout,
                        unsigned stream, ChunkVisitor visit, void* context,
                        bool firstPartOnly = false);

}  // namespace tavi::avi
