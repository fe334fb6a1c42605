// libFuzzer target: the AVI reader on any bytes, driven as the library drives it (file
// information, every stream's information and format, whole reads of each), straight through
// the reader's objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/avifile/avi_reader.h"
#include "platform/posix/avifile/avifile_objects.h"

namespace {

const LONG kMostBytes = 1 << 24;

void ReadStream(AviStreamObject* stream) {
    AVISTREAMINFOA info;
    stream->Info(&info, sizeof(info));
    LONG formatSize = 0;
    stream->ReadFormat(0, nullptr, &formatSize);
    uint8_t format[64];
    formatSize = sizeof(format);
    stream->ReadFormat(0, format, &formatSize);

    LONG bytes = 0;
    LONG samples = 0;
    if (stream->Read(0, 0x7FFFFFFF, nullptr, 0, &bytes, &samples) != 0) return;
    if (bytes > kMostBytes) bytes = kMostBytes;
    if (bytes < 8) bytes = 8;  // room for the short read below
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (block == nullptr) return;
    stream->Read(0, bytes, block, bytes, &bytes, &samples);
    stream->Read(1, 3, block, 7, &bytes, &samples);
    std::free(block);

    // Sample by sample, as the library reads a stream: a chunk's worth at a time from its start
    // to its end, a few hundred reads at most.
    const LONG first = stream->Start();
    const LONG length = stream->Length();
    uint8_t chunk[4096];
    LONG position = first;
    for (int reads = 0; first >= 0 && length > 0 && position - first < length && reads < 300;
         ++reads) {
        LONG need = 0;
        LONG count = 0;
        if (stream->Read(position, AVISTREAMREAD_CONVENIENT, nullptr, 0, &need, &count) != 0 ||
            count <= 0) {
            break;
        }
        const LONG room = need < static_cast<LONG>(sizeof(chunk)) ? need : LONG{sizeof(chunk)};
        stream->Read(position, count, chunk, room, &bytes, &samples);
        position += count;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AviFileObject* file = nullptr;
    if (tavi::avifile::OpenAviReaderImage(data, size, &file) != 0) return 0;
    AVIFILEINFOA info;
    if (file->Info(&info, sizeof(info)) == 0) {
        for (DWORD i = 0; i < info.dwStreams; ++i) {
            AviStreamObject* stream = nullptr;
            if (file->GetStream(&stream, 0, static_cast<LONG>(i)) != 0) break;
            ReadStream(stream);
            delete stream;
        }
    }
    delete file;
    return 0;
}
