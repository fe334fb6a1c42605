// Drawing a range of a sound: each column's peak envelope per channel (min..max of its samples)
// as a band, with the library's mean-level overview as a line over it; as text for the terminal
// and as a PNG picture with an amplitude scale and a time axis.
#pragma once

#include <cstdint>
#include <string>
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

// What a picture shows: the envelope, the library's levels (one byte per column, 128 the
// centre) and the times of its first and last column.
struct Picture {
    Envelope envelope;
    std::vector<uint8_t> levels;
    int32_t fromMs = 0;
    int32_t toMs = 0;
};

// `height` rows in all (split between the channels), then a time axis.
std::string DrawText(const Picture& picture, int height);

// Writes the PNG: one column of pixels per envelope column after the amplitude scale, `height`
// pixels for the lanes, then the time axis. Gives its size in *width and *totalHeight.
bool WritePng(const char* path, const Picture& picture, int height, int* width, int* totalHeight,
              std::string* error);

// The width of the terminal on standard output, else $COLUMNS, else 80.
int TerminalColumns();

}  // namespace tavi_tool
