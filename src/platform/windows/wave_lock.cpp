// The per-wave lock on Windows: a slim reader/writer lock in the wave's state, taken exclusively,
// so that a waiter sleeps instead of spinning (the device's creation may hold it for seconds).
#include <windows.h>

#include "platform/services.h"

namespace tavi::platform {
namespace {

// All-zero bytes are SRWLOCK_INIT, as they are an unlocked WaveLock; neither needs destruction.
static_assert(sizeof(SRWLOCK) <= sizeof(WaveLock) && alignof(SRWLOCK) <= alignof(WaveLock),
              "a WaveLock holds an SRWLOCK");

SRWLOCK* Slim(WaveLock* lock) {
    return reinterpret_cast<SRWLOCK*>(lock);
}

}  // namespace

void WaveLockAcquire(WaveLock* lock) {
    AcquireSRWLockExclusive(Slim(lock));
}

void WaveLockRelease(WaveLock* lock) {
    ReleaseSRWLockExclusive(Slim(lock));
}

}  // namespace tavi::platform
