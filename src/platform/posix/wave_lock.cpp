// The per-wave lock on Linux: a word in the wave's state, taken for a few buffer calls at most.
#include <sched.h>

#include "platform/services.h"

namespace tavi::platform {

void WaveLockAcquire(WaveLock* lock) {
    uint32_t* word = const_cast<uint32_t*>(&lock->word);
    for (unsigned spins = 0;; ++spins) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
        }
        // The holder makes a few short calls; let it run rather than burn its core.
        if (spins >= 64) sched_yield();
    }
}

void WaveLockRelease(WaveLock* lock) {
    __atomic_store_n(const_cast<uint32_t*>(&lock->word), 0u, __ATOMIC_RELEASE);
}

}  // namespace tavi::platform
