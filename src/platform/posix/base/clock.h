// The stand-ins' clock: the monotonic clock, or a manual one that tests advance.
#pragma once

#include <cstdint>

namespace tavi::clock {

// Milliseconds, wrapping at 2^32: the manual time when it is on, else the monotonic clock.
uint32_t NowMs();
// Nanoseconds of the monotonic clock (never manual), for pacing real-time drivers.
uint64_t MonotonicNs();
// Whether a test's manual clock is on.
bool IsManual();

// Called on the thread of ClockAdvance after each 1 ms step of the manual clock, in the order
// of registration. Used by the timer service and the scripted DirectSound driver.
typedef void (*ManualTickListener)(uint32_t nowMs);
void AddManualTickListener(ManualTickListener listener);

}  // namespace tavi::clock
