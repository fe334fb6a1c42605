// A failed Unlock leaves the scripted buffer's lock held, as a real one may; tests that inject
// that failure give the lock back so that the ledger ends empty.
#pragma once

#include "front/wave.h"

namespace tavi::test {

// Gives back one lock of `bytes` bytes from offset 0 that an Unlock failure left behind.
inline bool GiveBackStrandedLock(IDirectSoundBuffer* buffer, DWORD bytes) {
    LPVOID p1 = nullptr, p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) return false;
    // Locks of the same region are alike: one Unlock for ours, one for the stranded one.
    return buffer->Unlock(p1, n1, p2, n2) == DS_OK && buffer->Unlock(p1, n1, p2, n2) == DS_OK;
}

}  // namespace tavi::test
