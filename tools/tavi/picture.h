// Drawing a range of a sound: each column's peak envelope per channel (min..max of its samples)
// as a band, with the channel's mean as a line over it; as text for the terminal and as a PNG
// picture with an amplitude scale and a time axis.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavi/envelope.h"

namespace tavi_tool {

// What a picture shows: the envelope, and the range it covers: `span` frames from `firstFrame` at
// `rate`, fromMs up to and with toMs.
struct Picture {
    Envelope envelope;
    int64_t firstFrame = 0;
    int64_t span = 1;
    uint32_t rate = 1;
    int32_t fromMs = 0;
    int32_t toMs = 0;
    bool mean = true;  // draw each channel's mean
    // Amplitudes on a decibel scale, 0 dB at the lane's edge, -kDbRange at its centre; the
    // mean line (a signed average, of no meaning on a scale of magnitudes) is left out.
    bool db = false;
    uint8_t band[3] = {40, 100, 210};
    uint8_t meanColour[3] = {235, 110, 0};
    uint8_t clip[3] = {220, 0, 0};

    static constexpr double kDbRange = 60.0;
    // The height of amplitude `a` (-1..1) in the lane, -1..1: `a` itself, or on the dB scale.
    double Scale(double a) const {
        if (!db || a == 0.0) return a;
        const double level = 1.0 + 20.0 * std::log10(std::fabs(a)) / kDbRange;
        return std::copysign(std::max(0.0, level), a);
    }

    // Where time `ms` falls, in columns from the first: column i starts i x span / columns
    // frames after the first.
    double ColumnOf(int64_t ms) const {
        const double frame =
            static_cast<double>(ms) * rate / 1000.0 - static_cast<double>(firstFrame);
        return frame * envelope.columns / static_cast<double>(span);
    }
};

// "RRGGBB" as three bytes.
bool ParseColour(const std::string& text, uint8_t* rgb);

// `height` rows in all (split between the channels), then a time axis.
std::string DrawText(const Picture& picture, int height);

// The pixels left of the lanes (the amplitude scale) in a PNG of `lanes` lanes in `height`
// pixels.
int PngMargin(int height, int lanes, bool db);

// Writes the PNG to `path` ("-": standard output): one column of pixels per envelope column after
// the amplitude scale, `height` pixels for the lanes, then the time axis. Gives its size in *width
// and *totalHeight.
bool WritePng(const char* path, const Picture& picture, int height, int* width, int* totalHeight,
              std::string* error);

// The width of the terminal on standard output, else $COLUMNS, else 80.
int TerminalColumns();

}  // namespace tavi_tool
