// The time axis's steps and labels.
#include "tools/tavi/time_axis.h"

#include <algorithm>
#include <cstdio>

namespace tavi_tool {

// Chooses the step between ticks and words the time at each. TickStep takes the first listed step
// not below span divided by ticks, so the list must stay ascending; a longer span gets the last
// step. TimeLabel needs that same step to choose its decimals.
int32_t TickStep(int32_t spanMs, int ticks) {
    static const int32_t kSteps[] = {1,       2,       5,        10,      20,     50,     100,
                                     200,     500,     1000,     2000,    5000,   10000,  15000,
                                     30000,   60000,   120000,   300000,  600000, 900000, 1800000,
                                     3600000, 7200000, 18000000, 36000000};
    double raw = spanMs / static_cast<double>(std::max(1, ticks));
    for (int32_t step : kSteps) {
        if (step >= raw) return step;
    }
    return kSteps[sizeof(kSteps) / sizeof(kSteps[0]) - 1];
}

std::string TimeLabel(int64_t ms, int32_t step, bool minutes) {
    // Step 500 gives one decimal, step 20 two.
    int decimals = step % 1000 == 0 ? 0 : step % 100 == 0 ? 1 : step % 10 == 0 ? 2 : 3;
    char text[48];
    if (minutes) {
        long long m = ms / 60000;
        double s = (ms % 60000) / 1000.0;
        // The width zero-pads the seconds to two digits, counting point and decimals: 65000 ms
        // gives "1:05".
        std::snprintf(text, sizeof(text), "%lld:%0*.*f", m, decimals == 0 ? 2 : 3 + decimals,
                      decimals, s);
    } else {
        std::snprintf(text, sizeof(text), "%.*fs", decimals, ms / 1000.0);
    }
    return text;
}

}  // namespace tavi_tool
