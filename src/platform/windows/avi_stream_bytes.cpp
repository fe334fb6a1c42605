// The bytes of an AVI stream's chunks in the file's first RIFF part, counted once, from its own
// index or movi list: a bound that the platform's AVIFile reads are kept within.
#include <cstdlib>
#include <cstring>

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

bool ReadAt(HANDLE file, uint64_t at, void* out, DWORD bytes) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    DWORD got = 0;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) &&
           ReadFile(file, out, bytes, &got, nullptr) && got == bytes;
}

uint32_t Le32(const uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Where the file is too large to map (above 1 GB in a 32-bit process): the sizes that the first
// RIFF part's idx1 gives the stream's chunks, read from the file, each chunk once (entries in
// file order, inside the movi list), as the parser takes them; 0 when there is no such index.
uint64_t IndexedStreamBytes(HANDLE file, uint64_t fileBytes, unsigned index) {
    uint8_t head[12];
    if (!ReadAt(file, 0, head, sizeof(head)) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "AVI ", 4) != 0) {
        return 0;
    }
    uint64_t end = 8 + static_cast<uint64_t>(Le32(head + 4));
    if (end > fileBytes) end = fileBytes;
    uint64_t moviType = 0, moviEnd = 0, indexStart = 0, indexBytes = 0;
    for (uint64_t position = 12; position + 12 <= end;) {
        if (!ReadAt(file, position, head, sizeof(head))) return 0;
        const uint64_t size = Le32(head + 4);
        if (std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "movi", 4) == 0 &&
            moviType == 0) {
            moviType = position + 8;
            moviEnd = position + 8 + size < end ? position + 8 + size : end;
        } else if (std::memcmp(head, "idx1", 4) == 0 && indexStart == 0) {
            indexStart = position + 8;
            indexBytes = size < end - indexStart ? size : end - indexStart;
        }
        position += 8 + size + (size & 1u);
    }
    // An index of more than a million chunks is not read whole here.
    const uint64_t entries = indexBytes / 16;
    if (moviType == 0 || entries == 0 || entries > (1u << 20)) return 0;
    uint8_t* table = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(entries * 16)));
    if (table == nullptr || !ReadAt(file, indexStart, table, static_cast<DWORD>(entries * 16))) {
        std::free(table);
        return 0;
    }
    // Offsets count from the movi type word, or from the file's start: the first entry tells.
    uint64_t base = moviType;
    uint8_t id[4];
    if (!ReadAt(file, moviType + Le32(table + 8), id, 4) || std::memcmp(id, table, 4) != 0) {
        base = 0;
        if (!ReadAt(file, Le32(table + 8), id, 4) || std::memcmp(id, table, 4) != 0) {
            std::free(table);
            return 0;
        }
    }
    const char tens = static_cast<char>('0' + index / 10);
    const char ones = static_cast<char>('0' + index % 10);
    uint64_t taken = moviType + 4;
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = table + i * 16;
        if (entry[0] != tens || entry[1] != ones || (entry[2] == 'p' && entry[3] == 'c')) continue;
        const uint64_t start = base + Le32(entry + 8);
        const uint64_t size = Le32(entry + 12);
        if (start < taken || start + 8 + size > moviEnd) continue;
        taken = start + 8 + size;
        bytes += size;
    }
    std::free(table);
    return bytes;
}

// The samples that begin inside the stream's bytes, found with AVIStreamFindSample, and their
// size: Wine's reader counts samples of nBlockAlign bytes over the stream's bytes, however its
// chunks divide them, so the bytes lie after all but the last of them and end within it.
bool BeginningSamples(PAVISTREAM stream, uint64_t* count, uint64_t* sampleBytes) {
    const LONG first = AVIStreamStart(stream);
    const LONG length = AVIStreamLength(stream);
    LONG size = 0;
    if (first < 0 || length <= 0 ||
        AVIStreamRead(stream, first, 1, nullptr, 0, &size, nullptr) != 0 || size <= 0) {
        return false;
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
    *count = static_cast<uint64_t>(low);
    *sampleBytes = static_cast<uint64_t>(size);
    return true;
}

// Where the file cannot be mapped: its index's sizes where they lie within the samples that
// begin inside the stream, else all of those samples but the last, whose end cannot be known.
uint64_t UnmappedStreamBytes(const char* path, unsigned index, PAVISTREAM stream) {
    uint64_t count = 0;
    uint64_t sampleBytes = 0;
    if (!BeginningSamples(stream, &count, &sampleBytes) || count == 0) return 0;
    uint64_t indexed = 0;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    if (file != INVALID_HANDLE_VALUE) {
        if (GetFileSizeEx(file, &size))
            indexed = IndexedStreamBytes(file, static_cast<uint64_t>(size.QuadPart), index);
        CloseHandle(file);
    }
    if (indexed > (count - 1) * sampleBytes && indexed <= count * sampleBytes) return indexed;
    return (count - 1) * sampleBytes;
}

}  // namespace

uint64_t AviStreamBytes(const char* path, unsigned index, PAVISTREAM stream) {
    const uint64_t mapped = MappedStreamBytes(path, index);
    return mapped != UINT64_MAX ? mapped : UnmappedStreamBytes(path, index, stream);
}

}  // namespace tavi::platform
