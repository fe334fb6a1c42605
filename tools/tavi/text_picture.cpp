// The picture as text for the terminal: block characters for the band, a mark for the mean.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/tavi/picture.h"
#include "tools/tavi/time_axis.h"

namespace tavi_tool {

std::string DrawText(const Picture& picture, int height) {
    const Envelope& e = picture.envelope;
    const int lanes = std::max(1, e.channels);
    // An odd number of rows, so that one row is centred on silence.
    const int rows = std::max(3, (height / lanes - 1) | 1);
    std::string out;
    for (int lane = 0; lane < lanes; ++lane) {
        for (int row = 0; row < rows; ++row) {
            // Row `row` stands for the amplitudes [lo, hi).
            double hi = 1.0 - 2.0 * row / rows;
            double lo = 1.0 - 2.0 * (row + 1) / rows;
            bool centreRow = lo <= 0.0 && 0.0 < hi;
            for (int c = 0; c < e.columns; ++c) {
                double mean = picture.Scale(e.Mean(lane, c));
                bool meanHere =
                    picture.mean && ((lo <= mean && mean < hi) || (row == 0 && mean >= hi));
                const double top = picture.Scale(e.JoinedHigh(lane, c));
                const double bottom = picture.Scale(e.JoinedLow(lane, c));
                bool band = top >= lo && bottom < hi;
                // A band that stays inside the centre row is silence, or nearly: a line.
                bool flat = centreRow && band && top < hi && bottom >= lo;
                // A clipped column is marked at the edge of the lane it reaches.
                bool clipHere =
                    e.Clipped(lane, c) && ((row == 0 && e.High(lane, c) > 0.99f) ||
                                           (row + 1 == rows && e.Low(lane, c) < -0.99f));
                if (clipHere) {
                    out += "!";
                } else if (flat) {
                    out += "\xE2\x94\x80";  // ─
                } else if (meanHere) {
                    out += band ? "\xE2\x96\x93" : "*";  // ▓ where the mean lies in the band
                } else if (band) {
                    out += "\xE2\x96\x88";  // █
                } else {
                    out += centreRow ? "-" : " ";
                }
            }
            out += '\n';
        }
    }
    // The axis: a tick at each round time, labels where they fit.
    const int width = e.columns;
    int32_t span = std::max(1, picture.toMs + 1 - picture.fromMs);
    int32_t step = TickStep(span, std::max(1, width / 12));
    bool minutes = picture.toMs >= 60000;
    std::string axis(static_cast<size_t>(width), ' ');
    std::string labels(static_cast<size_t>(width), ' ');
    int freeFrom = 0;
    int64_t first = (static_cast<int64_t>(picture.fromMs) + step - 1) / step * step;
    for (int64_t t = first; t <= picture.toMs; t += step) {
        int x = static_cast<int>(std::lround(picture.ColumnOf(t)));
        if (x < 0 || x >= width) continue;
        axis[static_cast<size_t>(x)] = '|';
        std::string label = TimeLabel(t, step, minutes);
        int at = std::min(x, width - static_cast<int>(label.size()));
        if (at >= freeFrom && at >= 0) {
            labels.replace(static_cast<size_t>(at), label.size(), label);
            freeFrom = at + static_cast<int>(label.size()) + 1;
        }
    }
    while (!labels.empty() && labels.back() == ' ') labels.pop_back();
    return out + axis + "\n" + labels + "\n";
}

bool ParseColour(const std::string& text, uint8_t* rgb) {
    // Checked in full before rgb is written, so a refused text leaves it untouched.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < 3; ++i)
        rgb[i] = static_cast<uint8_t>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

int TerminalColumns() {
    struct winsize size;
    // The ioctl fails when standard output is no terminal, as in a pipe; then COLUMNS decides, if
    // positive.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace tavi_tool
