// What the core needs from the platform beyond the Windows API's own calls. Each platform's side
// lives in platform/posix or platform/win32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::platform {

// A short lock shared by a wave's service tick and the host's calls on that wave. It lives in
// the wave's zeroed state: all-zero bytes are an unlocked lock, and it needs no destruction.
struct WaveLock {
    alignas(8) volatile uint32_t word;
};

void WaveLockAcquire(WaveLock* lock);
void WaveLockRelease(WaveLock* lock);

class WaveLockGuard {
  public:
    explicit WaveLockGuard(WaveLock* lock) : lock_(lock) { WaveLockAcquire(lock_); }
    ~WaveLockGuard() { WaveLockRelease(lock_); }
    WaveLockGuard(const WaveLockGuard&) = delete;
    WaveLockGuard& operator=(const WaveLockGuard&) = delete;

  private:
    WaveLock* lock_;
};

}  // namespace tavi::platform
