// The peak envelope of interleaved PCM or float frames.
#include "tools/tavi/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavi_tool {
namespace {

float Sample(const uint8_t* at, int bits, bool isFloat) {
    if (isFloat) {
        float f;
        std::memcpy(&f, at, sizeof(f));
        return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
    }
    switch (bits) {
        case 8:
            return (at[0] - 128) / 128.0f;
        case 16:
            return static_cast<int16_t>(at[0] | (at[1] << 8)) / 32768.0f;
        case 24: {
            int32_t v = static_cast<int32_t>((static_cast<uint32_t>(at[0]) << 8) |
                                             (static_cast<uint32_t>(at[1]) << 16) |
                                             (static_cast<uint32_t>(at[2]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
        case 32: {
            int32_t v = static_cast<int32_t>(
                static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
        default:
            return 0.0f;
    }
}

}  // namespace

Envelope ComputeEnvelope(const uint8_t* frames, size_t frameCount, int channels, int bits,
                         bool isFloat, int columns) {
    Envelope e;
    e.channels = channels;
    e.columns = columns;
    e.low.assign(static_cast<size_t>(channels) * columns, 0.0f);
    e.high.assign(static_cast<size_t>(channels) * columns, 0.0f);
    if (frameCount == 0 || channels <= 0 || bits % 8 != 0 || bits == 0) return e;
    const size_t sampleBytes = static_cast<size_t>(bits) / 8;
    const size_t frameBytes = sampleBytes * channels;
    for (int c = 0; c < columns; ++c) {
        // Each column covers its share of the frames, at least one.
        size_t first = static_cast<size_t>(static_cast<double>(c) * frameCount / columns);
        size_t last = static_cast<size_t>(static_cast<double>(c + 1) * frameCount / columns);
        first = std::min(first, frameCount - 1);
        last = std::clamp(last, first + 1, frameCount);
        for (int ch = 0; ch < channels; ++ch) {
            float lo = 1.0f, hi = -1.0f;
            for (size_t f = first; f < last; ++f) {
                float v = Sample(frames + f * frameBytes + ch * sampleBytes, bits, isFloat);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            e.low[static_cast<size_t>(ch) * columns + c] = lo;
            e.high[static_cast<size_t>(ch) * columns + c] = hi;
        }
    }
    return e;
}

}  // namespace tavi_tool
