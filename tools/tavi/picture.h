// Drawing a range of a sound: each column's peak envelope per channel (min..max of its samples)
// as a band, with the library's mean-level overview as a line over it; as text for the terminal
// and as a PNG picture with an amplitude scale and a time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavi/envelope.h"

namespace tavi_tool {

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

// Writes the PNG to `path` ("-": standard output): one column of pixels per envelope column after
// the amplitude scale, `height` pixels for the lanes, then the time axis. Gives its size in *width
// and *totalHeight.
bool WritePng(const char* path, const Picture& picture, int height, int* width, int* totalHeight,
              std::string* error);

// The width of the terminal on standard output, else $COLUMNS, else 80.
int TerminalColumns();

}  // namespace tavi_tool
