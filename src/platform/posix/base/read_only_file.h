// Read-only files in memory: the one open-and-view of the Linux wing, behind the Win32 mappings,
// the AVI reader and the tool's look at a file that gave no wave.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::platform {

// The steps of an open-and-view, each of which a caller may be asked to fail (a fault point).
enum class FileStep { kOpen, kStat, kMap };
typedef bool (*FileFault)(FileStep step);

enum class MapResult {
    kMapped,
    kCannotOpen,  // the open or the stat failed; the errno is reported
    kNotRegular,  // a directory, a device, a FIFO
    kEmpty,       // a file of length 0 has no view
    kTooLarge,    // longer than the address space
    kCannotMap,   // no view could be made; the errno is reported
};

struct ReadOnlyFile {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Opens `path` for reading when it is a regular file and gives its length; else -1, with
// kCannotOpen (and the errno) or kNotRegular in *failure. A FIFO never holds the open up.
int OpenRegularFile(const char* path, uint64_t* length, MapResult* failure, int* error,
                    FileFault fault = nullptr);

// A view of `length` bytes of `fd` from `offset` that stays readable whatever another process
// (or thread) does to the file, as a mapped view on Windows does: no truncation can take its
// pages away. The file is mapped under a read lease, which holds any truncation or open for
// writing back until the view is given back (or the kernel's lease-break time, 45 s by default,
// has passed); a file the kernel grants no lease on (a writer has it open, another user's file,
// a file system without leases) is read into memory.
// Where the file holds fewer bytes than asked (it shrank), the view is those it held when
// `prefix` is true (*got says how many), else none. Null on failure; the view outlives `fd`.
const void* ViewFileRange(int fd, uint64_t offset, size_t length, bool prefix, size_t* got);
// Gives back a view of ViewFileRange of the `length` it gave (*got); its lease ends with it.
void ReleaseFileView(const void* view, size_t length);

// How views are made: the safe way above, or a plain shared mapping that a truncation of the
// file turns into SIGBUS. The library never changes it; the benchmark that weighs the safe way
// against the plain mapping does.
enum class FileViews { kSafe, kPlainMapping };
FileViews FileViewWay();
void SetFileViewWay(FileViews way);

// Opens and views the whole of `path` (as much as it still holds, should it shrink meanwhile).
// On kMapped the caller owns *out (UnmapReadOnlyFile); on anything else nothing is left open or
// mapped, and *error (when given) holds the errno for kCannotOpen and kCannotMap.
MapResult MapReadOnlyFile(const char* path, ReadOnlyFile* out, int* error = nullptr,
                          FileFault fault = nullptr);
void UnmapReadOnlyFile(ReadOnlyFile* file);

}  // namespace tavi::platform
