// The wraps behind platform_wraps.h. The binary is linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free,--wrap=mmap,--wrap=munmap, so the
// library's own calls arrive here. The stand-ins make their objects with the non-throwing operator
// new, which this binary replaces: it can fail, and otherwise hands on to the runtime's own.
#include "platform_wraps.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/posix/testing/testing.h"

extern "C" {
// The linker's --wrap option binds each __real_ name to the original function, so a call through
// these skips the faults and the tracking below and cannot come back into a __wrap_ function.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* block);
void* __real_realloc(void* block, size_t size);
void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int __real_munmap(void* address, size_t length);
}

namespace tavi::reliability {
namespace {

// Gates the faults and the start of tracking only. Free and realloc look at `tracked` instead, so
// blocks handed out while this was on are still followed after it goes off.
std::atomic<bool> heapOn{false};
// A copy of blocks.size(), written under the mutex and read without it, so free and realloc skip
// the lock while nothing is tracked.
std::atomic<size_t> tracked{0};
std::atomic<int> viewGuard{static_cast<int>(ViewGuard::kOff)};

// One mutex guards both containers.
struct Tables {
    std::mutex mutex;
    std::unordered_set<void*> blocks;
    // The whole mapping, fence included. The caller knows only the address of the data and the
    // view's length, and neither is enough to unmap it.
    struct Region {
        void* base;
        size_t length;
    };
    std::unordered_map<void*, Region> views;  // by the address handed out
};

// Never destroyed: frees may come after static destruction.
Tables& TheTables() {
    static Tables* tables = new Tables;
    return *tables;
}

// Null passes through unrecorded, so a real allocation failure never counts as a live block.
void* Tracked(void* block) {
    if (block == nullptr) return nullptr;
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> guard(tables.mutex);
    tables.blocks.insert(block);
    tracked.store(tables.blocks.size(), std::memory_order_release);
    return block;
}

// Only whether the fault fires matters here; the value that comes with it is dropped.
bool HeapFault() {
    int32_t ignored = 0;
    return tavi::testing::FaultHit("malloc", &ignored);
}

typedef void* (*NothrowNew)(std::size_t, const std::nothrow_t&);

// The next definition after this binary's: the sanitizer's or the C++ runtime's.
NothrowNew NextNew(const char* symbol) {
    return reinterpret_cast<NothrowNew>(dlsym(RTLD_NEXT, symbol));
}

void* NewOrFault(std::size_t size, bool array) {
    // The mangled names of the single and array forms. The `m` in them stands for unsigned long as
    // size_t, so the lookup fits ABIs where that holds. Being static, each is looked up once.
    static const NothrowNew single = NextNew("_ZnwmRKSt9nothrow_t");
    static const NothrowNew many = NextNew("_ZnamRKSt9nothrow_t");
    if (heapOn.load(std::memory_order_acquire)) {
        int32_t ignored = 0;
        if (tavi::testing::FaultHit("operator new", &ignored)) return nullptr;
    }
    NothrowNew next = array ? many : single;
    // If no next definition is found, the caller sees an ordinary failed allocation.
    return next != nullptr ? next(size, std::nothrow) : nullptr;
}

// A private copy of the file's first `length` bytes, placed against a PROT_NONE page.
void* GuardedView(size_t length, int fd, ViewGuard guard) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages and a length of 5, span is 4096 and total
    // 8192. Fenced after, data starts at base + 4091 and its last byte is base + 4095, just under
    // the fence; fenced before, data starts at base + 4096, just above it.
    const size_t span = (length + page - 1) / page * page;
    const size_t total = span + page;
    uint8_t* base = static_cast<uint8_t*>(
        __real_mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) return MAP_FAILED;
    uint8_t* data = guard == ViewGuard::kAfter ? base + span - length : base + page;
    size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's own file position alone, as a real mapping would.
        ssize_t got = pread(fd, data + done, length - done, static_cast<off_t>(done));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            __real_munmap(base, total);
            errno = EIO;  // a file shorter than the view asked for
            return MAP_FAILED;
        }
        done += static_cast<size_t>(got);
    }
    uint8_t* fence = guard == ViewGuard::kAfter ? base + span : base;
    uint8_t* readable = guard == ViewGuard::kAfter ? base : base + page;
    // Protection comes last because the copy above needs the pages writable. From here on a write
    // into the view faults too, as in a read-only mapping.
    mprotect(readable, span, PROT_READ);
    mprotect(fence, page, PROT_NONE);
    Tables& tables = TheTables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    // Recorded before the address is handed out, so that munmap can find the region by it.
    tables.views[data] = Tables::Region{base, total};
    return data;
}

}  // namespace

void HeapFaultsOn(bool on) {
    heapOn.store(on, std::memory_order_release);
}

size_t HeapBlocksLive() {
    return tracked.load(std::memory_order_acquire);
}

void SetViewGuard(ViewGuard guard) {
    viewGuard.store(static_cast<int>(guard));
}

}  // namespace tavi::reliability

using namespace tavi::reliability;

extern "C" void* __wrap_malloc(size_t size) {
    if (!heapOn.load(std::memory_order_acquire)) return __real_malloc(size);
    if (HeapFault()) return nullptr;
    return Tracked(__real_malloc(size));
}

extern "C" void* __wrap_calloc(size_t count, size_t size) {
    if (!heapOn.load(std::memory_order_acquire)) return __real_calloc(count, size);
    if (HeapFault()) return nullptr;
    return Tracked(__real_calloc(count, size));
}

extern "C" void __wrap_free(void* block) {
    // The unlocked test cannot miss a tracked block: the count was raised before the block was
    // handed out and stays above zero while the block is in the set.
    if (block != nullptr && tracked.load(std::memory_order_acquire) != 0) {
        Tables& tables = TheTables();
        std::lock_guard<std::mutex> guard(tables.mutex);
        // Must come before the real free. Once freed, the address may be handed to another thread
        // and tracked again, and a late erase would drop that new entry.
        tables.blocks.erase(block);
        tracked.store(tables.blocks.size(), std::memory_order_release);
    }
    __real_free(block);
}

// Never failed (a growing block's failure is its first malloc's), only followed: a block that
// moves stays tracked under its new address.
extern "C" void* __wrap_realloc(void* block, size_t size) {
    void* moved = __real_realloc(block, size);
    // A failed realloc leaves the old block valid, so its entry stays.
    if (block != nullptr && moved != nullptr && tracked.load(std::memory_order_acquire) != 0) {
        Tables& tables = TheTables();
        std::lock_guard<std::mutex> guard(tables.mutex);
        // Only a block that was already tracked is entered again; one made while the faults were
        // off stays unknown.
        if (tables.blocks.erase(block) != 0) tables.blocks.insert(moved);
        tracked.store(tables.blocks.size(), std::memory_order_release);
    }
    return moved;
}

extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd,
                             off_t offset) {
    ViewGuard guard = static_cast<ViewGuard>(viewGuard.load());
    // Only a read-only file mapping from offset 0, at an address left to the kernel, can be
    // swapped for a copy. Any other request goes through unchanged.
    if (guard != ViewGuard::kOff && address == nullptr && fd >= 0 && protection == PROT_READ &&
        offset == 0 && length != 0 && (flags & MAP_ANONYMOUS) == 0) {
        return GuardedView(length, fd, guard);
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}

// Looks the address up whatever the guard is now, so a view made before the guard was switched off
// is still released whole. For a fenced view the caller's length is ignored.
extern "C" int __wrap_munmap(void* address, size_t length) {
    Tables& tables = TheTables();
    Tables::Region region{nullptr, 0};
    {
        std::lock_guard<std::mutex> guard(tables.mutex);
        auto found = tables.views.find(address);
        if (found != tables.views.end()) {
            region = found->second;
            // Dropped before unmapping, so that a later mapping at the same address is not taken
            // for this view.
            tables.views.erase(found);
        }
    }
    if (region.base != nullptr) return __real_munmap(region.base, region.length);
    return __real_munmap(address, length);
}

// The memory comes from the runtime's own operator new, so the runtime's delete, which is not
// replaced here, can release it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NewOrFault(size, false);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NewOrFault(size, true);
}
