// MulDiv with Win32's rounding.
#include <cstdint>

#include "platform/posix/win32/win32_api.h"

extern "C" int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t divisor = denominator;
    // Round half away from zero: add half the divisor's magnitude in the direction of the sign.
    bool negative = (product < 0) != (divisor < 0);
    uint64_t magnitude =
        product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
    uint64_t divisorMagnitude =
        divisor < 0 ? static_cast<uint64_t>(-divisor) : static_cast<uint64_t>(divisor);
    uint64_t quotient = (magnitude + divisorMagnitude / 2) / divisorMagnitude;
    if (negative) {
        if (quotient > static_cast<uint64_t>(INT32_MAX) + 1) return -1;
        return static_cast<int>(-static_cast<int64_t>(quotient));
    }
    if (quotient > static_cast<uint64_t>(INT32_MAX)) return -1;
    return static_cast<int>(quotient);
}
