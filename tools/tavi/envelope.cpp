// The peak envelope of interleaved PCM or float frames.
#include "tools/tavi/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavi_tool {
namespace {

// A sample as -1..1, and whether it is at full scale.
float Sample(const uint8_t* at, int bits, bool isFloat, bool* clipped) {
    // The clipped flag is written only where full scale can be judged, so the caller must set it
    // to false first: a NaN or infinite float and an unsupported size return 0 and leave it alone.
    if (isFloat) {
        double f;
        if (bits == 64) {
            // Sample data need not be aligned for a double or float, so the bytes are copied out
            // rather than read through a cast pointer.
            std::memcpy(&f, at, sizeof(f));
        } else {
            float single;
            std::memcpy(&single, at, sizeof(single));
            f = single;
        }
        if (!std::isfinite(f)) return 0.0f;
        *clipped = f >= 1.0 || f <= -1.0;
        return static_cast<float>(std::clamp(f, -1.0, 1.0));
    }
    switch (bits) {
        case 8:
            *clipped = at[0] == 0 || at[0] == 255;
            // Unsigned, with the middle at 128: 0 becomes -1.0, 128 becomes 0 and 255 becomes
            // 127/128, about 0.992.
            return (at[0] - 128) / 128.0f;
        case 16: {
            int16_t v = static_cast<int16_t>(at[0] | (at[1] << 8));
            *clipped = v == INT16_MAX || v == INT16_MIN;
            return v / 32768.0f;
        }
        case 24:
        case 32: {
            // The sample in the high bits of a 32-bit value.
            uint32_t u = bits == 24
                             ? (static_cast<uint32_t>(at[0]) << 8) |
                                   (static_cast<uint32_t>(at[1]) << 16) |
                                   (static_cast<uint32_t>(at[2]) << 24)
                             : static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                   (static_cast<uint32_t>(at[2]) << 16) |
                                   (static_cast<uint32_t>(at[3]) << 24);
            int32_t v = static_cast<int32_t>(u);
            // A 24-bit sample leaves the low eight bits zero, so its largest code 0x7FFFFF arrives
            // as 0x7FFFFF00, which is INT32_MAX - 0xFF; measured against INT32_MAX it would not
            // count as clipped.
            const int32_t top = bits == 24 ? INT32_MAX - 0xFF : INT32_MAX;
            *clipped = v >= top || v == INT32_MIN;
            return static_cast<float>(v / 2147483648.0);
        }
        default:
            return 0.0f;
    }
}

}  // namespace

float Envelope::JoinedLow(int channel, int column) const {
    const float own = Low(channel, column);
    return column == 0 ? own : std::min(own, High(channel, column - 1));
}

float Envelope::JoinedHigh(int channel, int column) const {
    const float own = High(channel, column);
    // With column 0 all at 1.0 and column 1 all at -1.0, column 1 keeps -1.0 from JoinedLow and
    // gets 1.0 here, so its band spans the whole jump.
    return column == 0 ? own : std::max(own, Low(channel, column - 1));
}

Envelope ComputeEnvelope(const uint8_t* frames, size_t frameCount, int channels, int bits,
                         bool isFloat, int columns, uint64_t span) {
    Envelope e;
    e.channels = channels;
    e.columns = columns;
    const size_t cells = static_cast<size_t>(std::max(0, channels)) * std::max(0, columns);
    e.low.assign(cells, 0.0f);
    e.high.assign(cells, 0.0f);
    e.mean.assign(cells, 0.0f);
    e.clipped.assign(cells, 0);
    // Without usable input the result stays zero-filled, with a cell for each channel and column,
    // so the accessors still work on it.
    if (frameCount == 0 || channels <= 0 || columns <= 0 || bits % 8 != 0 || bits == 0) return e;
    const size_t sampleBytes = static_cast<size_t>(bits) / 8;
    const size_t frameBytes = sampleBytes * channels;
    const double step = static_cast<double>(span) / columns;
    size_t first = 0;
    for (int c = 0; c < columns; ++c) {
        // nearbyint rounds half to even, as the library's column boundaries do.
        const size_t boundary = static_cast<size_t>(std::nearbyint((c + 1) * step));
        // Ten frames, span 10 and four columns make step 2.5 and boundaries 2, 5, 8 and 10; the
        // last is held to frame 9, so the columns take 0..2, 2..5, 5..8 and 8..9. Past the end of
        // the data both ends settle on the last frame, so a column has at least one.
        const size_t last = std::min(std::max(boundary, first), frameCount - 1);
        first = std::min(first, last);
        for (int ch = 0; ch < channels; ++ch) {
            // The range starts inside out, so the first sample, being within -1..1, sets both
            // ends.
            float lo = 1.0f, hi = -1.0f;
            bool clipped = false;
            double sum = 0;
            for (size_t f = first; f <= last; ++f) {
                bool full = false;
                float v = Sample(frames + f * frameBytes + ch * sampleBytes, bits, isFloat, &full);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                clipped = clipped || full;
            }
            const size_t at = static_cast<size_t>(ch) * columns + c;
            e.low[at] = lo;
            e.high[at] = hi;
            e.mean[at] = static_cast<float>(sum / static_cast<double>(last - first + 1));
            e.clipped[at] = clipped ? 1 : 0;
        }
        // The boundary frame opens the next column as well as closing this one.
        first = boundary;
    }
    return e;
}

}  // namespace tavi_tool
