// Drawing an overview: 128 is the centre line; a level above it draws up, below it down.
#include "tools/tavi/picture.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavi_tool {
namespace {

std::string Seconds(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3gs", ms / 1000.0);
    return text;
}

// A tick step of 1, 2 or 5 times a power of ten milliseconds giving about `ticks` ticks.
int32_t TickStep(int32_t spanMs, int ticks) {
    double raw = spanMs / static_cast<double>(ticks > 0 ? ticks : 1);
    double power = std::pow(10.0, std::floor(std::log10(raw > 1 ? raw : 1)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return static_cast<int32_t>(m * power);
    }
    return static_cast<int32_t>(10 * power);
}

// Digits, '.', 's' and '-' in a 3x5 pixel font, one row per 3-bit group.
const char* Glyph(char c) {
    switch (c) {
        case '0':
            return "111101101101111";
        case '1':
            return "010110010010111";
        case '2':
            return "111001111100111";
        case '3':
            return "111001111001111";
        case '4':
            return "101101111001001";
        case '5':
            return "111100111001111";
        case '6':
            return "111100111101111";
        case '7':
            return "111001001001001";
        case '8':
            return "111101111101111";
        case '9':
            return "111101111001111";
        case '.':
            return "000000000000010";
        case 's':
            return "000011110011110";
        case '-':
            return "000000111000000";
        default:
            return "000000000000000";
    }
}

}  // namespace

std::string DrawText(const std::vector<uint8_t>& levels, int height, int32_t fromMs, int32_t toMs) {
    // Row r stands for the levels [lo, hi); a column fills the rows between the centre (128)
    // and its level, so each column's mean level shows as a bar above or below the line.
    std::string out;
    for (int row = 0; row < height; ++row) {
        double hi = 256.0 - row * 256.0 / height;
        double lo = 256.0 - (row + 1) * 256.0 / height;
        bool centreRow = lo <= 128.0 && 128.0 < hi;
        for (uint8_t level : levels) {
            bool filled = (level > 128 && lo < level && hi > 128.0) ||
                          (level < 128 && hi > level && lo < 128.0);
            out += filled ? "\xE2\x96\x88" : (centreRow ? "-" : " ");
        }
        out += '\n';
    }
    std::string axis(levels.size(), ' ');
    std::string labels = Seconds(fromMs);
    std::string end = Seconds(toMs);
    if (levels.size() > labels.size() + end.size()) {
        labels += std::string(levels.size() - labels.size() - end.size(), ' ') + end;
    }
    for (size_t i = 0; i < axis.size(); i += 10) axis[i] = '|';
    return out + axis + "\n" + labels + "\n";
}

bool WritePng(const char* path, const std::vector<uint8_t>& levels, int height, int32_t fromMs,
              int32_t toMs, std::string* error) {
    const int width = static_cast<int>(levels.size());
    const int axisHeight = 16;
    const int total = height + axisHeight;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * total * 3, 255);
    auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= width || y >= total) return;
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };

    // The waveform: a bar from the centre line to each column's level.
    const int centre = height / 2;
    for (int x = 0; x < width; ++x) {
        int y = static_cast<int>(std::lround((255 - levels[x]) * (height - 1) / 255.0));
        for (int yy = std::min(y, centre); yy <= std::max(y, centre); ++yy) set(x, yy, 30, 90, 200);
        set(x, centre, 120, 120, 120);
    }

    // The time axis: a line, ticks at round times, and their labels.
    for (int x = 0; x < width; ++x) set(x, height, 0, 0, 0);
    int32_t span = toMs > fromMs ? toMs - fromMs : 1;
    // At least 1 ms, so the tick loop always ends.
    int32_t step = std::max<int32_t>(1, TickStep(span, std::max(2, width / 100)));
    int32_t first = ((fromMs + step - 1) / step) * step;
    for (int32_t t = first; t <= toMs; t += step) {
        int x = static_cast<int>(std::lround(static_cast<double>(t - fromMs) * (width - 1) / span));
        for (int y = height; y < height + 4; ++y) set(x, y, 0, 0, 0);
        std::string label = Seconds(t);
        int lx = std::min(std::max(0, x - static_cast<int>(label.size()) * 2),
                          width - static_cast<int>(label.size()) * 4);
        for (size_t i = 0; i < label.size(); ++i) {
            const char* glyph = Glyph(label[i]);
            for (int gy = 0; gy < 5; ++gy) {
                for (int gx = 0; gx < 3; ++gx) {
                    if (glyph[gy * 3 + gx] == '1')
                        set(lx + static_cast<int>(i) * 4 + gx, height + 7 + gy, 0, 0, 0);
                }
            }
        }
    }

    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        *error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        *error = std::string("cannot write the picture ") + path;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(total), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < total; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        *error = std::string("cannot write the picture ") + path;
        return false;
    }
    return true;
}

}  // namespace tavi_tool
