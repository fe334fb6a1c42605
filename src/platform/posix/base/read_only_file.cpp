// Read-only files in memory over open and fstat: views mapped under a read lease, or read.
#include "platform/posix/base/read_only_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/base/populate.h"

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

std::atomic<FileViews> g_way{FileViews::kSafe};

// A descriptor of its own (a new open of the same file, so that its lease is the view's alone)
// that holds a read lease: from now on an open for writing or a truncation waits until the
// lease is given back (or the kernel's lease-break time has passed). The lease belongs to the
// open file, which a mapping of it keeps: it ends when the last view of it is unmapped. -1
// where the kernel grants none: a writer has the file open, the file is another user's, the
// file system has no leases.
int LeasedDescriptor(int fd) {
    char name[48];
    snprintf(name, sizeof(name), "/proc/self/fd/%d", fd);
    int own = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (own < 0) return -1;
    struct stat was;
    struct stat now;
    if (fstat(fd, &was) != 0 || fstat(own, &now) != 0 || was.st_dev != now.st_dev ||
        was.st_ino != now.st_ino) {
        close(own);
        return -1;
    }
    // A break is told to the lease's owner by a signal. The owner is cleared at once, so that no
    // signal is ever sent; a break in the moment before would send SIGURG, which is ignored
    // unless the host handles it, and never the SIGIO that ends a process.
    if (fcntl(own, F_SETSIG, SIGURG) != 0 || fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
        close(own);
        return -1;
    }
    fcntl(own, F_SETOWN, 0);
    return own;
}

// The view in memory of its own: the bytes the file holds now, or null when it holds fewer
// than `length` and no prefix is wanted.
const void* ReadRange(int fd, uint64_t offset, size_t length, bool prefix, size_t* got) {
    void* memory =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Small pages made in one call, as for sound memory: fresh huge pages are slow to come by.
    madvise(memory, length, MADV_NOHUGEPAGE);
    madvise(memory, length, kPopulateWrite);
    uint8_t* bytes = static_cast<uint8_t*>(memory);
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == 0 || (done < length && !prefix)) {
        munmap(memory, length);
        if (done < length) errno = EIO;
        return nullptr;
    }
    // A prefix keeps the pages it needs, so that an unmap of its own length gives back all.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t kept = (done + page - 1) / page * page;
    if (kept < length) munmap(bytes + kept, length - kept);
    mprotect(memory, done, PROT_READ);
    *got = done;
    return memory;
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

const void* ViewFileRange(int fd, uint64_t offset, size_t length, bool prefix, size_t* got) {
    size_t ignored = 0;
    if (got == nullptr) got = &ignored;
    *got = 0;
    if (length == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (g_way.load(std::memory_order_relaxed) == FileViews::kPlainMapping) {
        void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
        if (view == MAP_FAILED) return nullptr;
        *got = length;
        return view;
    }
    int lease = LeasedDescriptor(fd);
    if (lease < 0) return ReadRange(fd, offset, length, prefix, got);
    // Under the lease the length can no longer fall; what it is now is what the view keeps.
    struct stat info;
    size_t held = 0;
    if (fstat(lease, &info) == 0 && static_cast<uint64_t>(info.st_size) > offset) {
        const uint64_t after = static_cast<uint64_t>(info.st_size) - offset;
        held = after < length ? static_cast<size_t>(after) : length;
    }
    if (held == 0 || (held < length && !prefix)) {
        close(lease);
        errno = EIO;
        return nullptr;
    }
    void* view = mmap(nullptr, held, PROT_READ, MAP_SHARED, lease, static_cast<off_t>(offset));
    const int error = errno;
    // The mapping keeps the open file, and with it the lease, until it is unmapped.
    close(lease);
    if (view == MAP_FAILED) {
        errno = error;
        return nullptr;
    }
    *got = held;
    return view;
}

void ReleaseFileView(const void* view, size_t length) {
    if (view != nullptr) munmap(const_cast<void*>(view), length);
}

FileViews FileViewWay() {
    return g_way.load(std::memory_order_relaxed);
}

void SetFileViewWay(FileViews way) {
    g_way.store(way, std::memory_order_relaxed);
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
    if (fileLength == 0 || fileLength > SIZE_MAX) {
        close(fd);
        return fileLength == 0 ? MapResult::kEmpty : MapResult::kTooLarge;
    }
    size_t length = static_cast<size_t>(fileLength);
    size_t got = 0;
    const void* view = nullptr;
    if (Forced(fault, FileStep::kMap)) {
        errno = ENOMEM;
    } else {
        view = ViewFileRange(fd, 0, length, true, &got);
    }
    if (view == nullptr) *error = errno;
    close(fd);
    if (view == nullptr) return MapResult::kCannotMap;
    out->bytes = static_cast<const uint8_t*>(view);
    out->length = got;
    return MapResult::kMapped;
}

void UnmapReadOnlyFile(ReadOnlyFile* file) {
    ReleaseFileView(file->bytes, file->length);
    *file = ReadOnlyFile{};
}

}  // namespace tavi::platform
