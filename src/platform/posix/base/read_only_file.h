// Read-only files in memory: the one open-and-map of the Linux wing, behind the Win32 mappings,
// the AVI reader and the tool's look at a file that gave no wave.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::platform {

// The steps of an open-and-map, each of which a caller may be asked to fail (a fault point).
enum class FileStep { kOpen, kStat, kMap };
typedef bool (*FileFault)(FileStep step);

enum class MapResult {
    kMapped,
    kCannotOpen,  // the open or the stat failed; the errno is reported
    kNotRegular,  // a directory, a device, a FIFO
    kEmpty,       // a file of length 0 has no mapping
    kTooLarge,    // longer than the address space
    kCannotMap,   // mmap failed; the errno is reported
};

struct ReadOnlyFile {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Opens `path` for reading when it is a regular file and gives its length; else -1, with
// kCannotOpen (and the errno) or kNotRegular in *failure. A FIFO never holds the open up.
int OpenRegularFile(const char* path, uint64_t* length, MapResult* failure, int* error,
                    FileFault fault = nullptr);

// Maps `length` bytes of `fd` from `offset` read-only; the view outlives the descriptor. Null on
// failure.
const void* MapFileRange(int fd, uint64_t offset, size_t length);

// Opens and maps the whole of `path`. On kMapped the caller owns *out (UnmapReadOnlyFile); on
// anything else nothing is left open or mapped, and *error (when given) holds the errno for
// kCannotOpen and kCannotMap.
MapResult MapReadOnlyFile(const char* path, ReadOnlyFile* out, int* error = nullptr,
                          FileFault fault = nullptr);
void UnmapReadOnlyFile(ReadOnlyFile* file);

}  // namespace tavi::platform
