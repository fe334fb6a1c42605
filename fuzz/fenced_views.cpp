// File views of the whole-open fuzz target: each a private, read-only copy of the file's bytes
// that ends against a PROT_NONE page, so that a read past a view's last byte faults at once
// (the sanitizers do not watch mapped memory). Linked with --wrap=mmap,munmap.
//
// One arena, mapped once, holds the view of the moment: a memory file mapped read-only between
// two PROT_NONE pages, and mapped again writable elsewhere, where each view's bytes are read in.
// An input then costs one pread, where a mapping of its own per view costs a mapping, two
// splits of it and an unmapping of three pieces, a third of the target's time. A second view at
// the same time, or a longer one, gets a mapping of its own.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" void* __real_mmap(void* address, size_t length, int protection, int flags, int fd,
                             off_t offset);
extern "C" int __real_munmap(void* address, size_t length);

namespace {

constexpr size_t kArenaBytes = size_t{1} << 20;
constexpr size_t kOwnSlots = 16;

size_t Page() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

struct Region {
    uint8_t* base;  // what to unmap
    size_t total;
    uint8_t* data;  // what the caller got
};

struct Views {
    std::mutex mutex;
    bool arenaTried = false;
    uint8_t* arena = nullptr;      // kArenaBytes read-only, a PROT_NONE page on either side
    uint8_t* writable = nullptr;   // the same bytes, writable
    uint8_t* arenaData = nullptr;  // the view in the arena, or null
    Region own[kOwnSlots] = {};
};

Views& TheViews() {
    static Views* views = new Views;
    return *views;
}

bool ReadAll(int fd, uint8_t* to, size_t length) {
    for (size_t done = 0; done < length;) {
        ssize_t got = pread(fd, to + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Callers hold the mutex.
bool MakeArena(Views& v) {
    v.arenaTried = true;
    const size_t page = Page();
    int fd = memfd_create("tavi_fuzz_views", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* reserved = MAP_FAILED;
    void* writable = MAP_FAILED;
    bool ok = ftruncate(fd, kArenaBytes) == 0;
    if (ok) {
        reserved = __real_mmap(nullptr, kArenaBytes + 2 * page, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        writable = __real_mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = reserved != MAP_FAILED && writable != MAP_FAILED;
    }
    if (ok) {
        uint8_t* middle = static_cast<uint8_t*>(reserved) + page;
        ok = __real_mmap(middle, kArenaBytes, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == middle;
        v.arena = middle;
        v.writable = static_cast<uint8_t*>(writable);
    }
    close(fd);
    if (!ok) {
        if (reserved != MAP_FAILED) __real_munmap(reserved, kArenaBytes + 2 * page);
        if (writable != MAP_FAILED) __real_munmap(writable, kArenaBytes);
        v.arena = v.writable = nullptr;
    }
    return ok;
}

// Callers hold the mutex and have made the arena.
void* InArena(Views& v, size_t length, int fd) {
    const size_t at = kArenaBytes - length;
    if (!ReadAll(fd, v.writable + at, length)) {
        errno = EIO;  // a file shorter than the view asked for
        return MAP_FAILED;
    }
    v.arenaData = v.arena + at;
    return v.arenaData;
}

// Callers hold the mutex.
void* OwnMapping(Views& v, size_t length, int fd) {
    Region* slot = nullptr;
    for (Region& r : v.own) {
        if (r.base == nullptr) {
            slot = &r;
            break;
        }
    }
    if (slot == nullptr) return __real_mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    const size_t page = Page();
    const size_t span = (length + page - 1) / page * page;
    const size_t total = span + page;
    void* got =
        __real_mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return MAP_FAILED;
    uint8_t* base = static_cast<uint8_t*>(got);
    uint8_t* data = base + span - length;
    if (!ReadAll(fd, data, length)) {
        __real_munmap(base, total);
        errno = EIO;
        return MAP_FAILED;
    }
    mprotect(base, span, PROT_READ);
    mprotect(base + span, page, PROT_NONE);
    *slot = Region{base, total, data};
    return data;
}

}  // namespace

extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd,
                             off_t offset) {
    // A read-only view of a whole file from its start: what the library maps.
    if (address != nullptr || fd < 0 || protection != PROT_READ || offset != 0 || length == 0 ||
        (flags & MAP_ANONYMOUS) != 0) {
        return __real_mmap(address, length, protection, flags, fd, offset);
    }
    Views& v = TheViews();
    std::lock_guard<std::mutex> guard(v.mutex);
    if (!v.arenaTried) MakeArena(v);
    if (v.arena != nullptr && v.arenaData == nullptr && length <= kArenaBytes)
        return InArena(v, length, fd);
    return OwnMapping(v, length, fd);
}

extern "C" int __wrap_munmap(void* address, size_t length) {
    Views& v = TheViews();
    {
        std::lock_guard<std::mutex> guard(v.mutex);
        if (address != nullptr && address == v.arenaData) {
            v.arenaData = nullptr;
            return 0;
        }
        for (Region& r : v.own) {
            if (r.base != nullptr && r.data == address) {
                Region region = r;
                r = Region{};
                return __real_munmap(region.base, region.total);
            }
        }
    }
    return __real_munmap(address, length);
}
