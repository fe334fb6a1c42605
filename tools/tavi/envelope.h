// Each column's peak envelope per channel: the lowest and the highest sample of its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavi_tool {

struct Envelope {
    int channels = 0;
    int columns = 0;
    // Per channel, then per column: the lowest and the highest sample, -1..1.
    std::vector<float> low, high;

    float Low(int channel, int column) const { return low[channel * columns + column]; }
    float High(int channel, int column) const { return high[channel * columns + column]; }
};

// The envelope of `frameCount` interleaved frames of PCM (8-bit unsigned, 16/24/32-bit signed,
// little-endian) or of 32-bit float, in `columns` columns.
Envelope ComputeEnvelope(const uint8_t* frames, size_t frameCount, int channels, int bits,
                         bool isFloat, int columns);

// The envelope of `frameCount` interleaved frames of PCM (8-bit unsigned, 16/24/32-bit signed,
// little-endian) or of 32-bit float, in `columns` columns.
Envelope ComputeEnvelope(const uint8_t* frames, size_t frameCount, int channels, int bits,
                         bool isFloat, int columns);

}  // namespace tavi_tool
