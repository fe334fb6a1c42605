// The picture as a PNG file: the lanes with an amplitude scale, a time axis, a small pixel font.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/tavi/picture.h"
#include "tools/tavi/time_axis.h"

namespace tavi_tool {
namespace {

// A 5x7 pixel font for the labels.
const char* const* Glyph(char c) {
    // A character without a glyph gets rows that end at once, so Text draws nothing for it but
    // still moves on by one character cell.
    static const char* const kBlank[7] = {"", "", "", "", "", "", ""};
    struct G {
        char c;
        const char* rows[7];
    };
    static const G kGlyphs[] = {
        {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
        {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
        {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
        {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
        {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
        {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
        {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
        {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
        {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
        {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
        {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
        {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
        {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
        {'s', {"     ", "     ", " ####", "#    ", " ### ", "    #", "#### "}},
        {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
        {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
        {'d', {"    #", "    #", " ####", "#   #", "#   #", "#   #", " ####"}},
        {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    };
    for (const G& g : kGlyphs) {
        if (g.c == c) return g.rows;
    }
    return kBlank;
}

// An RGB image in memory, three bytes a pixel, rows from the top down with no padding between
// them, white at first. WritePng hands its rows to libpng as they stand, so the layout has to stay
// that of an 8-bit RGB PNG row.
struct Canvas {
    int width;
    int height;
    std::vector<uint8_t> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 255) {}

    void Set(int x, int y, const uint8_t* rgb) {
        // Points outside the canvas are dropped here, so Fill and Text need no bounds checks of
        // their own; without this line the copy would write outside the vector.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::memcpy(&pixels[(static_cast<size_t>(y) * width + x) * 3], rgb, 3);
    }
    // Both corners belong to the rectangle and may come in either order. Equal coordinates still
    // paint one pixel, which is how grid lines, ticks and columns of a single level are drawn.
    void Fill(int x0, int y0, int x1, int y1, const uint8_t* rgb) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) Set(x, y, rgb);
    }
    // Text whose top left corner is (x, y), each font pixel `scale` pixels wide.
    void Text(int x, int y, const std::string& text, int scale, const uint8_t* rgb) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char* const* rows = Glyph(text[i]);
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; rows[gy][gx] != '\0'; ++gx) {
                    if (rows[gy][gx] != '#') continue;
                    // A character cell is 6 font pixels wide, 5 for the glyph and 1 for the gap:
                    // at scale 2 the third character starts 24 pixels right of x.
                    int px = x + static_cast<int>(i) * 6 * scale + gx * scale;
                    Fill(px, y + gy * scale, px + scale - 1, y + gy * scale + scale - 1, rgb);
                }
            }
        }
    }
};

// The gap after the last character does not count, so that right-aligned and centred labels sit
// exactly: three characters at scale 2 take 36 - 2 = 34 pixels.
int TextWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

const uint8_t kInk[3] = {0, 0, 0};
const uint8_t kGrid[3] = {215, 215, 215};
const uint8_t kCentre[3] = {150, 150, 150};

int FontScale(int height, int lanes) {
    // Labels grow with the lanes: a font pixel of 1 to 4 pixels, 2 from lanes of 100 pixels
    // (200 for one or two lanes, which have room for more).
    const int lane = std::max(1, lanes) > 2 ? 2 * height / lanes : height;
    // Integer division sets the steps: 400 rows in 4 lanes give lane = 200 and (200 + 100) / 150 =
    // 2, while one lane of 600 rows gives 700 / 150 = 4.
    return std::clamp((lane + 100) / 150, 1, 4);
}

}  // namespace

// Room for the widest label of the scale in use, the gap and the tick beside it. At scale 2 the
// linear margin is 46 + 8 + 4 = 58 pixels. WritePng ends each label at margin - 3 * scale - 1, so
// the widest one starts scale + 3 pixels from the left edge; a longer label needs a wider margin
// here.
int PngMargin(int height, int lanes, bool db) {
    const int scale = FontScale(height, lanes);
    return TextWidth(db ? "-40dB" : "-0.5", scale) + 4 * scale + 4;
}

// `height` covers the lanes alone; the time axis is added below it. The whole picture is drawn in
// memory before the output is opened. *widthOut and *totalOut are set only on success, *error only
// on failure.
bool WritePng(const char* path, const Picture& picture, int height, int* widthOut, int* totalOut,
              std::string* error) {
    const Envelope& e = picture.envelope;
    const int lanes = std::max(1, e.channels);
    const int scale = FontScale(height, lanes);
    const int margin = PngMargin(height, lanes, picture.db);
    // The axis labels start 4 * scale + 2 rows below the lanes and are 7 * scale high, which
    // leaves 4 blank rows under them: 28 rows in all at scale 2.
    const int axisHeight = 4 * scale + 7 * scale + 6;
    const int width = margin + e.columns;
    const int total = height + axisHeight;
    Canvas canvas(width, total);

    // Rows left over by the division stay blank between the last lane and the axis: 400 rows in 3
    // lanes make lanes of 133 and one spare row.
    const int laneHeight = height / lanes;
    // Within a lane, later drawing covers earlier: first the grid and its labels, then the band,
    // the clip marks over the band, and the mean on top.
    for (int lane = 0; lane < lanes; ++lane) {
        const int top = lane * laneHeight;
        const int bottom = top + laneHeight - 1;
        // Measured between the centres of the first and last rows, so that scaled values of 1 and
        // -1 fall on `top` and `bottom` themselves. In a lane of 101 rows half is 50, and a scaled
        // 0.5 lands 25 rows below the top.
        const double half = (laneHeight - 1) / 2.0;
        const double centre = top + half;
        auto y = [&](double amplitude) {
            return static_cast<int>(std::lround(centre - picture.Scale(amplitude) * half));
        };
        // The amplitude scale: a grid at every half, labelled at the margin; on the dB scale at
        // 0, -6 and -20 dB, labelled on the upper half.
        struct Grid {
            double a;
            const char* label;
        };
        static const Grid kLinear[] = {
            {1.0, "1"}, {0.5, "0.5"}, {0.0, "0"}, {-0.5, "-0.5"}, {-1.0, "-1"}};
        static const Grid kDb[] = {{1.0, "0dB"}, {0.1, "-20dB"}, {0.01, "-40dB"}, {0.0, ""},
                                   {-0.01, ""},  {-0.1, ""},     {-1.0, ""}};
        const Grid* grid = picture.db ? kDb : kLinear;
        // `grid` is a plain pointer, so these counts must follow the lengths of kDb and kLinear by
        // hand.
        const size_t gridCount = picture.db ? 7 : 5;
        for (size_t g = 0; g < gridCount; ++g) {
            const double a = grid[g].a;
            canvas.Fill(margin, y(a), width - 1, y(a), a == 0.0 ? kCentre : kGrid);
            canvas.Fill(margin - 2 * scale - 1, y(a), margin - 1, y(a), kInk);
            // Between two lanes the full-scale labels would run into each other: the lane's
            // name takes the top one's place.
            if (lanes > 1 && a == -1.0) continue;
            if (lanes > 1 && a == 1.0) {
                const std::string name =
                    lanes == 2 ? (lane == 0 ? "L" : "R") : std::to_string(lane + 1);
                canvas.Text(margin - 3 * scale - 1 - TextWidth(name, scale), top + scale, name,
                            scale, kInk);
                continue;
            }
            const std::string label = grid[g].label;
            if (label.empty()) continue;
            // Centred on its grid line, then moved to stay inside the lane: at scale 2 the label
            // of a line on the top row would start 7 rows above the lane, and is moved down to
            // `top`.
            int ly = std::clamp(y(a) - 7 * scale / 2, top, bottom - 7 * scale + 1);
            canvas.Text(margin - 3 * scale - 1 - TextWidth(label, scale), ly, label, scale, kInk);
        }
        for (int c = 0; c < e.columns; ++c) {
            canvas.Fill(margin + c, y(e.JoinedHigh(lane, c)), margin + c, y(e.JoinedLow(lane, c)),
                        picture.band);
            // Clipped samples: the lane's edge that they reach, in the clip colour.
            if (!e.Clipped(lane, c)) continue;
            // The tests use the envelope's values before picture.Scale, so they are the same on
            // the dB scale. One column can get both marks.
            if (e.High(lane, c) > 0.99f)
                canvas.Fill(margin + c, top, margin + c, top + 2 * scale, picture.clip);
            if (e.Low(lane, c) < -0.99f)
                canvas.Fill(margin + c, bottom - 2 * scale, margin + c, bottom, picture.clip);
        }
        // The channel's mean: one line, joined column to column.
        int previous = -1;
        for (int c = 0; picture.mean && c < e.columns; ++c) {
            int level = y(e.Mean(lane, c));
            int from = previous < 0 ? level : previous;
            canvas.Fill(margin + c, from, margin + c, level, picture.meanColour);
            previous = level;
        }
        if (lane + 1 < lanes) canvas.Fill(margin, bottom + 1, width - 1, bottom + 1, kInk);
    }

    // The time axis: a line, ticks at round times, their labels centred under them.
    canvas.Fill(margin, height, width - 1, height, kInk);
    // toMs is the last millisecond of the range, hence the + 1: 0 to 999 spans 1000.
    int32_t span = std::max(1, picture.toMs + 1 - picture.fromMs);
    // Decided once from the range's end, so that all labels on the axis get the same form.
    bool minutes = picture.toMs >= 60000;
    // The room one tick needs, its label plus a gap. A six-character label at scale 2 takes 70 +
    // 16 = 86 pixels, so 800 columns ask TickStep for 9 ticks.
    int labelWidth = TextWidth(TimeLabel(picture.toMs, 1, minutes), scale) + 8 * scale;
    int32_t step = TickStep(span, std::max(1, e.columns / std::max(1, labelWidth)));
    // From 1200 with a step of 500 this gives 1699 / 500 * 500 = 1500, the first multiple after
    // the start. The 64-bit type keeps the sum, and the loop's t, from overflowing near the top of
    // int32_t.
    int64_t first = (static_cast<int64_t>(picture.fromMs) + step - 1) / step * step;
    for (int64_t t = first; t <= picture.toMs; t += step) {
        int x = margin + static_cast<int>(std::lround(picture.ColumnOf(t)));
        // Without this, a tick rounded past the last column would lose its line but keep its
        // label, pushed back to the right edge.
        if (x >= width) continue;
        canvas.Fill(x, height, x, height + 3 * scale, kInk);
        std::string label = TimeLabel(t, step, minutes);
        int w = TextWidth(label, scale);
        int lx = std::clamp(x - w / 2, 0, width - w);
        canvas.Text(lx, height + 4 * scale + 2, label, scale, kInk);
    }

    const bool toStdout = std::strcmp(path, "-") == 0;
    FILE* file = toStdout ? stdout : std::fopen(path, "wb");
    if (file == nullptr) {
        *error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // An error in the libpng calls below jumps back to this setjmp, so the block serves failed
    // creation and failed writing alike. The null tests must come first, since png_jmpbuf needs a
    // valid png. `canvas` and `file` are set before the jump point and not changed after it, so
    // they remain valid here.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (!toStdout) std::fclose(file);
        *error = std::string("cannot write the picture ") + path;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(total), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < total; ++y)
        png_write_row(png, &canvas.pixels[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show in this result.
    // Standard output is flushed but left open for the rest of the program.
    if ((toStdout ? std::fflush(file) : std::fclose(file)) != 0) {
        *error = std::string("cannot write the picture ") + path;
        return false;
    }
    *widthOut = width;
    *totalOut = total;
    return true;
}

}  // namespace tavi_tool
