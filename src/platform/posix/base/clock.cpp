// The stand-ins' clock: the monotonic clock, or the manual one of a test build.
#include "platform/posix/base/clock.h"

#include <time.h>

#include "platform/posix/base/hooks.h"

namespace tavi::clock {

uint64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t NowMs() {
    uint32_t manualNow;
    if (hooks::ManualClock(&manualNow)) return manualNow;
    return static_cast<uint32_t>(MonotonicNs() / 1000000u);
}

bool IsManual() {
    return hooks::ManualClock(nullptr);
}

void AddManualTickListener(ManualTickListener listener) {
    hooks::AddManualTickListener(listener);
}

}  // namespace tavi::clock
