// Read-only files in memory over open, fstat and mmap.
#include "platform/posix/base/read_only_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavi::platform {
namespace {

// Turns a path into a read-only view of the whole file in three steps: open, stat and map.
// MapReadOnlyFile runs them in order, taking a checked descriptor and its length from
// OpenRegularFile and the view from MapFileRange, then closes the descriptor itself. Ahead of each
// step's system call the optional fault callback is asked through Forced; a true answer skips the
// call and takes that step's failure path.
bool Forced(FileFault fault, FileStep step) {
    return fault != nullptr && fault(step);
}

}  // namespace

int OpenRegularFile(const char* path, uint64_t* length, MapResult* failure, int* error,
                    FileFault fault) {
    *failure = MapResult::kCannotOpen;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer; regular files ignore it.
    int fd = Forced(fault, FileStep::kOpen)
                 ? -1
                 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The open descriptor is examined, not the path, so the file checked is the one mapped even if
    // the path is replaced meanwhile.
    struct stat info;
    if (Forced(fault, FileStep::kStat) || fstat(fd, &info) != 0) {
        *error = errno;
        // The errno is stored before this, since close may change it.
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {  // directories, devices, pipes
        *failure = MapResult::kNotRegular;
        *error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
        close(fd);
        return -1;
    }
    *length = static_cast<uint64_t>(info.st_size);
    return fd;
}

const void* MapFileRange(int fd, uint64_t offset, size_t length) {
    // mmap takes only an offset that is a multiple of the page size.
    void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    return view == MAP_FAILED ? nullptr : view;
}

MapResult MapReadOnlyFile(const char* path, ReadOnlyFile* out, int* error, FileFault fault) {
    *out = ReadOnlyFile{};
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    uint64_t fileLength = 0;
    MapResult failure = MapResult::kCannotOpen;
    int fd = OpenRegularFile(path, &fileLength, &failure, error, fault);
    if (fd < 0) return failure;
    // mmap refuses a length of 0; with a 32-bit size_t, a file of 4 GiB or more would be cut short
    // by the cast below.
    if (fileLength == 0 || fileLength > SIZE_MAX) {
        close(fd);
        return fileLength == 0 ? MapResult::kEmpty : MapResult::kTooLarge;
    }
    size_t length = static_cast<size_t>(fileLength);
    const void* view = Forced(fault, FileStep::kMap) ? nullptr : MapFileRange(fd, 0, length);
    if (view == nullptr) *error = errno;
    close(fd);
    if (view == nullptr) return MapResult::kCannotMap;
    out->bytes = static_cast<const uint8_t*>(view);
    out->length = length;
    return MapResult::kMapped;
}

void UnmapReadOnlyFile(ReadOnlyFile* file) {
    if (file->bytes != nullptr) munmap(const_cast<uint8_t*>(file->bytes), file->length);
    *file = ReadOnlyFile{};
}

}  // namespace tavi::platform
