// A buffer's bytes: the heap for small ones, huge pages for large ones.
#include "platform/posix/dsound/sound_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tavi::dsound {
namespace {

constexpr size_t kSmallPage = 4096;

size_t MappedLength(DWORD bytes) {
    return (static_cast<size_t>(bytes) + kSmallPage - 1) & ~(kSmallPage - 1);
}

}  // namespace

bool InHugePages(DWORD bytes) {
    return bytes >= kHugePage;
}

uint8_t* AllocateSound(DWORD bytes) {
    if (!InHugePages(bytes)) return static_cast<uint8_t*>(std::calloc(bytes, 1));
    const size_t length = MappedLength(bytes);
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

void ReleaseSound(uint8_t* data, DWORD bytes) {
    if (data == nullptr) return;
    if (InHugePages(bytes)) {
        munmap(data, MappedLength(bytes));
    } else {
        std::free(data);
    }
}

}  // namespace tavi::dsound
