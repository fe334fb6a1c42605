// The library's hooks: nothing to watch, no fault planned, the monotonic clock. Weak, so that
// the test controls' definitions take their place in a program that links them.
#include "platform/posix/base/hooks.h"

namespace tavi::hooks {

__attribute__((weak)) bool FaultHit(const char*, int32_t*) {
    return false;
}

__attribute__((weak)) void LedgerAdd(const char*, int64_t) {}

__attribute__((weak)) bool ManualClock(uint32_t*) {
    return false;
}

__attribute__((weak)) void AddManualTickListener(ManualTickListener) {}

__attribute__((weak)) int MixerKernelLimit() {
    return 2;
}

__attribute__((weak)) void ReleaseTables() {}

}  // namespace tavi::hooks
