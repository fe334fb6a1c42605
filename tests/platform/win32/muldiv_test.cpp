// MulDiv's rounding and overflow rules.
#include <gtest/gtest.h>

#include <climits>

#include "platform/platform.h"

namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFailsOnOverflow) {
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {1764000, 1000, 176400, 10000},
        {1000, 1000, 3000, 333},
        {1, 1000, 2000, 1},        // 0.5 rounds up
        {-1, 1000, 2000, -1},      // -0.5 rounds away from zero
        {10, 22050, 1000, 221},    // 220.5
        {270, 22050, 1000, 5954},  // 5953.5
        {3, 1, 2, 2},              // 1.5
        {5, 1, 2, 3},              // 2.5 (not to even)
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {-5, -1, -2, -3},
        {7, 1, 3, 2},
        {INT_MAX, 2, 2, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, 2, 1, -1},   // does not fit
        {INT_MIN, -1, 1, -1},  // 2^31 does not fit
        {12173694 + 250, 176400, 1000, -1},
        {5, 5, 0, -1},  // no divisor
        {0, 123, 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
}

}  // namespace
