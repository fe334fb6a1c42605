// A buffer's bytes: the heap for small ones, a mapping of its own for large ones.
#include "platform/posix/dsound/sound_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>

#include "platform/posix/base/populate.h"

namespace tavi::dsound {
namespace {

constexpr size_t kSmallPage = 4096;
using tavi::platform::kPopulateWrite;

// Small pages, all made at allocation. Huge pages won only by reusing the 2 MiB blocks a Close
// had just freed: on a virtual machine with free page reporting a fresh huge page is mostly
// memory the host has taken back, and each of its 4 KiB then faults on the host too. Opening
// a 25-minute file after other frees or a pause, huge pages took about 5x a malloc + memcpy and
// small ones 0.95x; making them in one call instead of a fault per 4 KiB gave 0.85x.
std::atomic<LargePages> g_way{LargePages::kSmallPopulated};

size_t MappedLength(DWORD bytes) {
    return (static_cast<size_t>(bytes) + kSmallPage - 1) & ~(kSmallPage - 1);
}

// On a 2 MiB boundary, so that the first write takes a fault per 2 MiB. The end is not rounded
// up: the tail is ordinary pages, so memory stays in proportion to the sound.
uint8_t* MapHuge(size_t length) {
    const size_t reserved = length + kHugePage;
    void* got = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(got);
    uint8_t* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) &
                                                ~(uintptr_t{kHugePage} - 1));
    if (start != raw) munmap(raw, static_cast<size_t>(start - raw));
    munmap(start + length, static_cast<size_t>(raw + reserved - (start + length)));
    // Advice only: where huge pages are off the buffer is ordinary pages.
    madvise(start, length, MADV_HUGEPAGE);
    return start;
}

uint8_t* MapSmall(size_t length, bool populate) {
    void* got = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    // Even where huge pages are on for every mapping (THP "always").
    madvise(got, length, MADV_NOHUGEPAGE);
    // One call makes every page instead of a fault per 4 KiB; where the kernel does not know
    // the advice, or runs short, the pages come at the first write as usual.
    if (populate) madvise(got, length, kPopulateWrite);
    return static_cast<uint8_t*>(got);
}

}  // namespace

bool OwnMapping(DWORD bytes) {
    return bytes >= kHugePage;
}

uint8_t* AllocateSound(DWORD bytes) {
    if (!OwnMapping(bytes)) return static_cast<uint8_t*>(std::calloc(bytes, 1));
    const size_t length = MappedLength(bytes);
    const LargePages way = LargePagesWay();
    if (way == LargePages::kHuge) return MapHuge(length);
    return MapSmall(length, way == LargePages::kSmallPopulated);
}

void ReleaseSound(uint8_t* data, DWORD bytes) {
    if (data == nullptr) return;
    if (OwnMapping(bytes)) {
        munmap(data, MappedLength(bytes));
    } else {
        std::free(data);
    }
}

LargePages LargePagesWay() {
    return g_way.load(std::memory_order_relaxed);
}

void SetLargePagesWay(LargePages way) {
    g_way.store(way, std::memory_order_relaxed);
}

}  // namespace tavi::dsound
