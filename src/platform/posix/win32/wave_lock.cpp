// The per-wave lock on Linux: a futex word in the wave's state (0 free, 1 held, 2 held with
// waiters), so that a waiter sleeps instead of spinning while the holder makes its calls.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/services.h"

namespace tavi::platform {
namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kContended = 2;

void FutexWait(uint32_t* word, uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void WaveLockAcquire(WaveLock* lock) {
    uint32_t* word = const_cast<uint32_t*>(&lock->word);
    uint32_t seen = kFree;
    if (__atomic_compare_exchange_n(word, &seen, kHeld, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return;
    // The holder is quick: try a little before going to sleep.
    for (int spins = 0; spins < 100; ++spins) {
        seen = kFree;
        if (__atomic_compare_exchange_n(word, &seen, kHeld, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        CpuRelax();
    }
    while (__atomic_exchange_n(word, kContended, __ATOMIC_ACQUIRE) != kFree)
        FutexWait(word, kContended);
}

void WaveLockRelease(WaveLock* lock) {
    uint32_t* word = const_cast<uint32_t*>(&lock->word);
    if (__atomic_exchange_n(word, kFree, __ATOMIC_RELEASE) == kContended) FutexWakeOne(word);
}

}  // namespace tavi::platform
