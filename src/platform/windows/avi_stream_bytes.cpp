// The bytes of an AVI stream's chunks in the file's first RIFF part, counted once, from its own
// index or movi list: a bound that the platform's AVIFile reads are kept within.
#include <cstdlib>

#include "platform/avi_parser.h"
#include "platform/platform.h"

namespace tavi::platform {

namespace {

bool AddChunk(void* context, const uint8_t* /*bytes*/, uint32_t size) {
    *static_cast<uint64_t*>(context) += size;
    return true;
}

// The bytes of the stream's chunks as the parser finds them in a view of the whole file;
// UINT64_MAX when the file cannot be mapped, 0 when it is no AVI.
uint64_t MappedStreamBytes(const char* path, unsigned index) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size;
    HANDLE mapping = nullptr;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 12) {
        CloseHandle(file);
        return 0;
    }
    if (static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX)
        mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (mapping == nullptr) return UINT64_MAX;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (view == nullptr) return UINT64_MAX;

    uint64_t bytes = 0;
    const uint8_t* image = static_cast<const uint8_t*>(view);
    const size_t length = static_cast<size_t>(size.QuadPart);
    // The layout holds every stream's headers: too large for a host's small stack.
    tavi::avi::AviLayout* layout =
        static_cast<tavi::avi::AviLayout*>(std::malloc(sizeof(tavi::avi::AviLayout)));
    if (layout != nullptr && tavi::avi::ParseAvi(image, length, layout)) {
        // The platform's reader reads the first RIFF part only, not the AVIX parts after it.
        tavi::avi::ForEachStreamChunk(image, length, *layout, index, &AddChunk, &bytes, true);
    }
    std::free(layout);
    UnmapViewOfFile(view);
    return bytes;
}

// Where the file is too large to map (above 1 GB in a 32-bit process): the bytes of the samples
// that begin inside the stream's bytes (AVIStreamFindSample finds no other), all but the last,
// whose end cannot be known. Wine's reader counts samples of nBlockAlign bytes over the stream's
// bytes, however its chunks divide them.
uint64_t SamplesBound(PAVISTREAM stream) {
    const LONG first = AVIStreamStart(stream);
    const LONG length = AVIStreamLength(stream);
    LONG sampleBytes = 0;
    if (first < 0 || length <= 0 ||
        AVIStreamRead(stream, first, 1, nullptr, 0, &sampleBytes, nullptr) != 0 ||
        sampleBytes <= 0) {
        return 0;
    }
    LONG low = 0;
    LONG high = length;
    while (low < high) {
        const LONG middle = low + (high - low) / 2;
        if (AVIStreamFindSample(stream, first + middle, FIND_NEXT | FIND_ANY) >= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low <= 1 ? 0 : static_cast<uint64_t>(low - 1) * static_cast<uint64_t>(sampleBytes);
}

}  // namespace

uint64_t AviStreamBytes(const char* path, unsigned index, PAVISTREAM stream) {
    const uint64_t mapped = MappedStreamBytes(path, index);
    return mapped != UINT64_MAX ? mapped : SamplesBound(stream);
}

}  // namespace tavi::platform
