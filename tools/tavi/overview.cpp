// tavi overview: draws a range of the sound in the terminal or as a PNG picture.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"
#include "tools/tavi/picture.h"
#include "tools/tavi/range.h"

namespace tavi_tool {

// Turns the command line into a picture of one range of a sound, written as a PNG when --png is
// given and printed as text otherwise. Options that stand alone are checked before the sound is
// opened; the range, the default height and the room left by --width wait for its channels and
// format. The chosen frames are then read into memory and reduced to an envelope, one entry per
// column, which the drawing code takes together with the range's times. A failing step returns its
// exit code at once, so nothing is drawn from partial data.
int RunOverview(const Args& args) {
    if (args.help || args.positional.size() != 1) {
        std::puts(
            "usage: tavi overview FILE [-f|--from T] [-t|--to T] [-c|--columns N | --width W]\n"
            "                          [--height H] [-o|--png OUT.png] [--no-mean] [--db]\n"
            "                          [--colours BAND[,MEAN[,CLIP]]] [-q]\n"
            "  Draws the range (default: the whole sound): each column's peak envelope (the\n"
            "  lowest to the highest sample) as a band, one lane per channel, and the mean of\n"
            "  the channel's samples in the column as a line over it. In the terminal by\n"
            "  default (as wide as the terminal); with --png as a picture with an amplitude\n"
            "  scale and a time axis (N columns after the scale, H pixels for the lanes: 200,\n"
            "  or 100 a lane beyond two; the axis below; '-' is standard output). Positions as\n"
            "  tavi frames takes them. The band and the mean line cover the same columns; each\n"
            "  column's band reaches its neighbour's, and clipped samples (full scale) are\n"
            "  marked at the lane's edge ('!' in the terminal). --width: the whole picture's\n"
            "  width (pixels, or characters). --no-mean: the band alone. --colours: RRGGBB.\n"
            "  --db: amplitudes in decibels, 0 dB at the lane's edge, -60 dB at its centre\n"
            "  (without the mean line).");
        // Asking for help succeeds; the same text after a missing or surplus file name counts as a
        // usage error.
        return args.help ? 0 : kExitUsage;
    }
    const char* png = args.Get("png");
    long columns = 0, height = 0, width = 0;
    Picture picture;
    picture.mean = args.Get("no-mean") == nullptr;
    picture.db = args.Get("db") != nullptr;
    // This comes after --no-mean is read, so --db drops the mean line whatever else was given.
    if (picture.db) picture.mean = false;
    if (const char* c = args.Get("colours"); c != nullptr) {
        // BAND[,MEAN[,CLIP]] as RRGGBB.
        const std::string list = c;
        // The order matches the option's list. A list that ends early leaves the remaining colours
        // at Picture's defaults.
        uint8_t* targets[] = {picture.band, picture.meanColour, picture.clip};
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t comma = list.find(',', start);
            // Without a further comma the length is npos, which takes the rest of the text. For
            // "ff0000,00ff00" the first pass takes 6 characters from 0, the second everything from
            // 7. A comma after the third colour is an error.
            const std::string one =
                list.substr(start, comma == std::string::npos ? comma : comma - start);
            if (!ParseColour(one, targets[i]) || (i == 2 && comma != std::string::npos)) {
                return UsageError(
                    "overview", "--colours wants BAND[,MEAN[,CLIP]] as RRGGBB, not '" + list + "'");
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // Zero can't be entered for width, columns or height, so below it means that the option was
    // absent.
    if (const char* w = args.Get("width"); w != nullptr && !ParseCount(w, 1, 100000, &width))
        return UsageError("overview", std::string("--width wants 1..100000, not '") + w + "'");
    if (width != 0 && args.Get("columns") != nullptr)
        return UsageError("overview", "--width and --columns do not go together");
    if (const char* c = args.Get("columns"); c != nullptr && !ParseCount(c, 1, 100000, &columns))
        return UsageError("overview", std::string("--columns wants 1..100000, not '") + c + "'");
    if (const char* h = args.Get("height"); h != nullptr && !ParseCount(h, 2, 4000, &height))
        return UsageError("overview", std::string("--height wants 2..4000, not '") + h + "'");

    WaveObject* wave = OpenWave(args.positional[0]);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    FrameRange range;
    if (int code = RangeOptions("overview", args, info, &range); code != 0) return code;
    // A start before the sound is drawn from its first frame. The clamp has to precede the span
    // and the read, which both count from range.first.
    range.first = std::max<int64_t>(0, range.first);
    range.fromMs = std::max<int64_t>(0, range.fromMs);

    // A lane of 100 pixels or more each beyond two channels.
    const int lanes = std::max<int>(1, info.channels);
    // For a PNG, one or two lanes give 200 pixels and three give 300; the terminal gets 12 rows
    // for all lanes together.
    if (height == 0) height = png != nullptr ? std::max(200, 100 * lanes) : 12;
    if (width != 0) {
        // The margin depends on the height, so the default height must be settled first. A margin
        // as wide as the picture or wider leaves no column and is refused below.
        columns =
            png != nullptr ? width - PngMargin(static_cast<int>(height), lanes, picture.db) : width;
        if (columns < 1) return UsageError("overview", "--width leaves no room for the picture");
    }
    if (columns == 0) columns = png != nullptr ? 800 : TerminalColumns();

    picture.firstFrame = range.first;
    picture.span = range.end - range.first;
    picture.rate = info.sampleRate;
    picture.fromMs = static_cast<int32_t>(range.fromMs);
    picture.toMs = static_cast<int32_t>(range.toMs);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadRange(wave, info, range, &bytes, &error)) return Fail(error);
    // Reads a single byte only to learn the format tag; the samples themselves are already in
    // `bytes`.
    PCMWAVEFORMAT format = {};
    uint32_t count = 1;
    uint8_t first = 0;
    if ((status = wave->ReadPcm(wave, &format, &count, &first)) != nullptr)
        return FailStatus("ReadPcm", status);
    // Tag 3 is IEEE float in the WAVE format; the bit depth alone can't tell 32-bit float from
    // 32-bit integers.
    picture.envelope = ComputeEnvelope(
        bytes.data(), static_cast<size_t>(picture.span), info.channels, info.bitsPerSample,
        format.wf.wFormatTag == 3, static_cast<int>(columns), static_cast<uint64_t>(picture.span));

    if (png != nullptr) {
        // This `width` hides the option's: WritePng sets it to the whole picture's width, while
        // the report gives `columns` separately.
        int width = 0, total = 0;
        if (!WritePng(png, picture, static_cast<int>(height), &width, &total, &error))
            return Fail(error);
        if (!args.quiet) {
            // The report goes where the picture does not.
            std::fprintf(std::strcmp(png, "-") == 0 ? stderr : stdout,
                         "wrote %s (%d x %d pixels: %s, %s, %s .. %s)\n",
                         std::strcmp(png, "-") == 0 ? "standard output" : png, width, total,
                         Count(columns, "column").c_str(), Count(info.channels, "lane").c_str(),
                         FormatTime(range.fromMs).c_str(), FormatTime(range.toMs).c_str());
        }
    } else {
        std::fputs(DrawText(picture, static_cast<int>(height)).c_str(), stdout);
    }
    return 0;
}

}  // namespace tavi_tool
