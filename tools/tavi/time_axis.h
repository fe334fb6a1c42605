// The time axis that both pictures draw: round steps and their labels.
#pragma once

#include <cstdint>
#include <string>

namespace tavi_tool {

// Ticks at 1, 2, 5 times a power of ten milliseconds, and at whole seconds and minutes that a
// clock shows, giving about `ticks` of them.
int32_t TickStep(int32_t spanMs, int ticks);

// "1.5s" below a minute, "1:05" or "16:40.5" from one minute on; as many decimals as the step
// needs.
std::string TimeLabel(int64_t ms, int32_t step, bool minutes);

}  // namespace tavi_tool
