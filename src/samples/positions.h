// Positions in a wave in integer arithmetic only: the same answer whatever precision or
// rounding the host has set on the floating-point unit.
#pragma once

#include <climits>
#include <cstdint>

namespace tavi {

// The frame in which millisecond `ms` begins, ms x rate / 1000 truncated toward zero, held to
// the signed 32-bit range. The rate is the format's, as a signed 32-bit number.
inline int64_t FrameAtMs(int32_t ms, uint32_t sampleRate) {
    // |ms x rate| < 2^62: the product and the quotient are exact.
    const int64_t frame = int64_t{ms} * int64_t{static_cast<int32_t>(sampleRate)} / 1000;
    if (frame < INT32_MIN) return INT32_MIN;
    if (frame > INT32_MAX) return INT32_MAX;
    return frame;
}

// The frame, counted from a range's start, at which overview column `column` of `columns`
// ends: column x span / columns, the nearest integer, halves to the even neighbour.
inline uint64_t ColumnBoundary(uint32_t column, uint32_t span, uint32_t columns) {
    // Both factors are below 2^32, so the product fits.
    const uint64_t product = uint64_t{column} * span;
    const uint64_t whole = product / columns;
    const uint64_t twice = 2 * (product % columns);
    if (twice > columns || (twice == columns && (whole & 1u) != 0)) return whole + 1;
    return whole;
}

}  // namespace tavi
