// The per-wave lock on Windows: the same word in the wave's state, taken with interlocked calls.
#include <windows.h>

#include "platform/services.h"

namespace tavi::platform {

void WaveLockAcquire(WaveLock* lock) {
    volatile LONG* word = reinterpret_cast<volatile LONG*>(&lock->word);
    for (unsigned spins = 0;; ++spins) {
        if (InterlockedCompareExchange(word, 1, 0) == 0) return;
        // The holder makes a few short calls; let it run rather than burn its core.
        if (spins >= 64) SwitchToThread();
    }
}

void WaveLockRelease(WaveLock* lock) {
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&lock->word), 0);
}

}  // namespace tavi::platform
