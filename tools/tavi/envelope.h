// Each column's peak envelope per channel: the lowest and the highest sample of its frames, their
// mean, and whether any of them is clipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavi_tool {

struct Envelope {
    int channels = 0;
    int columns = 0;
    // Per channel, then per column: the lowest and the highest sample, -1..1, and whether a
    // sample sits at full scale (the largest code of its size, or a float of magnitude 1 or more).
    std::vector<float> low, high, mean;
    std::vector<uint8_t> clipped;

    float Low(int channel, int column) const { return low[Index(channel, column)]; }
    float High(int channel, int column) const { return high[Index(channel, column)]; }
    float Mean(int channel, int column) const { return mean[Index(channel, column)]; }
    bool Clipped(int channel, int column) const { return clipped[Index(channel, column)] != 0; }
    // The column's band stretched to meet its left neighbour's, so that a jump between two
    // columns (a full-scale square wave) draws as a line, not as two dots.
    float JoinedLow(int channel, int column) const;
    float JoinedHigh(int channel, int column) const;

  private:
    size_t Index(int channel, int column) const {
        return static_cast<size_t>(channel) * columns + column;
    }
};

// The envelope of `frameCount` interleaved frames of PCM (8-bit unsigned, 16/24/32-bit signed,
// little-endian) or of 32- or 64-bit float, in `columns` columns over the first `span` frames:
// column i reaches from frame round(i x step) to frame round((i + 1) x step), both taken, where
// step = span / columns (round: half to even). Frames past `frameCount` are not read.
Envelope ComputeEnvelope(const uint8_t* frames, size_t frameCount, int channels, int bits,
                         bool isFloat, int columns, uint64_t span);

}  // namespace tavi_tool
