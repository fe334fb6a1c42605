// tavi: a small host program for the library: info, play, overview, frames, save, devices.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavi_sound.h"
#include "tools/tavi/devices.h"
#include "tools/tavi/picture.h"

namespace {

// What each status message means, for people.
struct Explanation {
    const char* text;
    const char* words;
};
const Explanation kExplanations[] = {
    {"$9401", "out of memory"},
    {"$9405", "a required argument, the output device or the wave's buffer is missing"},
    {"$9411", "the target file cannot be created (check the directory and the name's length)"},
    {"$9418", "the WAVE writer refused the stream, its format or its data"},
    {"$9423", "the service timer cannot be started"},
    {"$9424", "the sound's format has an average byte rate of 0"},
    {"$9425", "the buffer's format record is too short"},
    {"$9426", "the name yields no sound"},
    {"$9427", "the volume or the pan cannot be set"},
    {"$9428", "the wave has no buffer, or its buffer cannot be locked"},
    {"$9429", "the output device is in use"},
    {"$9430", "the buffer lacks that control"},
    {"$9431", "the output refused an argument"},
    {"$9432", "the call is not valid now"},
    {"$9433", "the output failed"},
    {"$9434", "a higher cooperative level is needed"},
    {"$9435", "the output ran out of memory"},
    {"$9436", "the output refuses this sound format"},
    {"$9437", "the output does not support this"},
    {"$9438", "there is no output driver"},
    {"$9439", "the output is already initialised"},
    {"$9440", "aggregation is not supported"},
    {"$9441", "the buffer's memory was lost"},
    {"$9442", "another application has priority"},
    {"$9443", "the output is not initialised"},
    {"$9444", "the interface is not supported"},
    {"$9445", "the output failed with an unknown result"},
};

std::string Explain(TaviStatus status) {
    if (status == nullptr) return "success";
    for (const Explanation& e : kExplanations) {
        if (std::strcmp(e.text, status) == 0) return std::string(e.words) + " (" + status + ")";
    }
    return std::string("unknown status ") + status;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "tavi: %s\n", what.c_str());
    return 1;
}

int FailStatus(const char* operation, TaviStatus status) {
    return Fail(std::string(operation) + " failed: " + Explain(status));
}

// Options of the form --name VALUE; everything else is positional.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    const char* Get(const char* name) const {
        for (const auto& [key, value] : options) {
            if (key == name) return value.c_str();
        }
        return nullptr;
    }
};

bool ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& known, Args* out,
               std::string* error) {
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out->help = true;
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            std::string name = arg.substr(2);
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                *error = "unknown option " + arg;
                return false;
            }
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            out->options.emplace_back(name, argv[++i]);
        } else {
            out->positional.push_back(arg);
        }
    }
    return true;
}

bool ParseInt(const char* text, long min, long max, long* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// A time option in milliseconds, or `fallback` when absent.
bool TimeOption(const Args& args, const char* name, long fallback, long* out, std::string* error) {
    const char* text = args.Get(name);
    if (text == nullptr) {
        *out = fallback;
        return true;
    }
    if (!ParseInt(text, INT32_MIN, INT32_MAX, out)) {
        *error = std::string("--") + name + " wants milliseconds, not '" + text + "'";
        return false;
    }
    return true;
}

// The library's volume scale is linear in hundredths of a decibel from -100 dB (0) to 0 dB
// (0xFFFFFFFF). "--volume 80" is 80 % of that scale; "--volume -6dB" is an attenuation.
bool ParseVolume(const char* text, uint32_t* out) {
    std::string s = text;
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    std::string unit = end;
    if (end == s.c_str()) return false;
    if (unit == "dB" || unit == "db") {
        if (value > 0 || value < -100) return false;
        // The smallest library value whose attenuation in hundredths of a decibel is the one
        // asked for.
        double v = std::ceil(std::round(value * 100.0 + 10000.0) * 4294967296.0 / 10001.0);
        *out = static_cast<uint32_t>(std::min(v, 4294967295.0));
        return true;
    }
    if (!unit.empty() && unit != "%") return false;
    if (value < 0 || value > 100) return false;
    *out = static_cast<uint32_t>(std::lround(value / 100.0 * 4294967295.0));
    return true;
}

// Pan from -100 (left) through 0 (centre) to 100 (right).
bool ParsePan(const char* text, uint32_t* out) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || value < -100 || value > 100) return false;
    if (value == 0) {
        *out = 0x80000000u;
    } else {
        *out = static_cast<uint32_t>(std::lround((value + 100.0) / 200.0 * 4294967295.0));
    }
    return true;
}

// Opens FILE as a wave, explaining a failure.
WaveObject* Open(const std::string& file, int32_t offsetMs = 0) {
    WaveObject* wave = AudioOpenWave(offsetMs, 0, file.c_str());
    if (wave == nullptr) {
        std::fprintf(stderr,
                     "tavi: %s: no sound (not a WAV resource, a readable RIFF WAVE file with a "
                     "format the output takes, or an AVI file with an audio stream)\n",
                     file.c_str());
    }
    return wave;
}

struct WaveCloser {
    WaveObject* wave;
    ~WaveCloser() {
        if (wave != nullptr) wave->Close(wave);
    }
};

std::string Duration(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d:%02d.%03d", ms / 60000, (ms / 1000) % 60, ms % 1000);
    return text;
}

// ---- commands ---------------------------------------------------------------------------

int Info(const Args& args) {
    if (args.help || args.positional.empty()) {
        std::puts(
            "usage: tavi info FILE...\n"
            "  Prints each sound's length, size, rate, channels and bits.");
        return args.help ? 0 : 2;
    }
    int failures = 0;
    for (const std::string& file : args.positional) {
        WaveObject* wave = Open(file);
        if (wave == nullptr) {
            ++failures;
            continue;
        }
        WaveCloser closer{wave};
        WaveInfo info;
        TaviStatus status = wave->GetInfo(wave, &info);
        if (status != nullptr) {
            FailStatus("GetInfo", status);
            ++failures;
            continue;
        }
        std::printf("%s: %s (%d ms), %u bytes, %u Hz, %u channel%s, %u bits\n", file.c_str(),
                    Duration(info.durationMs).c_str(), info.durationMs, info.bufferBytes,
                    info.sampleRate, info.channels, info.channels == 1 ? "" : "s",
                    info.bitsPerSample);
    }
    return failures == 0 ? 0 : 1;
}

volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
    interrupted = 1;
}

int Play(const Args& args) {
    if (args.help || args.positional.size() != 1) {
        std::puts(
            "usage: tavi play FILE [--from MS] [--to MS] [--offset MS] [--volume V] [--pan P]\n"
            "  Plays the range FROM..TO (default: the whole sound) on the default output.\n"
            "  A negative FROM delays the start. --offset shifts both times.\n"
            "  --volume: 0..100 (% of the library's scale) or an attenuation like -6dB.\n"
            "  --pan: -100 (left) .. 0 (centre) .. 100 (right). Ctrl-C stops.");
        return args.help ? 0 : 2;
    }
    std::string error;
    long offset, from, to;
    if (!TimeOption(args, "offset", 0, &offset, &error)) return Fail(error);
    WaveObject* wave = Open(args.positional[0], static_cast<int32_t>(offset));
    if (wave == nullptr) return 1;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    if (!TimeOption(args, "from", 0, &from, &error) ||
        !TimeOption(args, "to", info.durationMs, &to, &error)) {
        return Fail(error);
    }

    uint32_t volume = info.volume, pan = info.pan;
    if (const char* v = args.Get("volume"); v != nullptr && !ParseVolume(v, &volume)) {
        return Fail(std::string("--volume wants 0..100 or an attenuation like -6dB, not '") + v +
                    "'");
    }
    if (const char* p = args.Get("pan"); p != nullptr && !ParsePan(p, &pan)) {
        return Fail(std::string("--pan wants -100..100, not '") + p + "'");
    }
    if (to <= 0) return Fail("--to must be above 0 (an end of 0 or less stops a wave)");

    std::printf("output: %s\n", tavi_tool::OutputDescription().c_str());
    static int window;  // any non-null value stands for the host's window
    if ((status = wave->SetVolumePan(wave, volume, pan)) != nullptr)
        return FailStatus("SetVolumePan", status);
    if ((status = wave->Attach(wave, reinterpret_cast<TaviWindow>(&window))) != nullptr) {
        return FailStatus("Attach", status);
    }

    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    auto started = std::chrono::steady_clock::now();
    if ((status = wave->PlayRange(wave, static_cast<int32_t>(from), static_cast<int32_t>(to))) !=
        nullptr) {
        return FailStatus("PlayRange", status);
    }

    bool tty = isatty(STDOUT_FILENO) != 0;
    bool begun = false;
    long lastShown = -1;
    while (!interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
        if (wave->GetInfo(wave, &info) != nullptr) break;
        if (info.playing) begun = true;
        long position = from < 0 ? (elapsed + from < 0 ? 0 : elapsed + from) : from + elapsed;
        if (tty || elapsed / 1000 != lastShown) {
            std::printf("%s%s %s [%s .. %s] elapsed %s%s", tty ? "\r" : "",
                        info.playing ? "playing" : (begun ? "stopped" : "waiting"),
                        Duration(static_cast<int32_t>(std::min<long>(position, to + 250))).c_str(),
                        Duration(static_cast<int32_t>(std::max<long>(from, 0))).c_str(),
                        Duration(static_cast<int32_t>(to)).c_str(),
                        Duration(static_cast<int32_t>(elapsed)).c_str(), tty ? "  " : "\n");
            std::fflush(stdout);
            lastShown = elapsed / 1000;
        }
        // The range has played when the buffer has started and stopped again; a start that
        // never comes (a range wholly outside the sound) ends after its delay plus a second.
        if (begun && !info.playing) break;
        if (!begun && elapsed > (from < 0 ? -from : 0) + 1000) break;
    }
    wave->PlayRange(wave, 0, 0);
    wave->Detach(wave);
    std::printf("%s%s\n", tty ? "\n" : "", interrupted ? "interrupted" : "done");
    return interrupted ? 130 : 0;
}

int Overview(const Args& args) {
    if (args.help || args.positional.size() != 1) {
        std::puts(
            "usage: tavi overview FILE [--from MS] [--to MS] [--columns N] [--height H] [--png "
            "OUT.png]\n"
            "  Draws the waveform of the range (default: the whole sound) in the terminal\n"
            "  and, with --png, as a picture with a time axis.");
        return args.help ? 0 : 2;
    }
    WaveObject* wave = Open(args.positional[0]);
    if (wave == nullptr) return 1;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);

    std::string error;
    long from, to, columns = 0, height = 0;
    if (!TimeOption(args, "from", 0, &from, &error) ||
        !TimeOption(args, "to", info.durationMs - 1, &to, &error)) {
        return Fail(error);
    }
    const char* png = args.Get("png");
    if (const char* c = args.Get("columns"); c != nullptr && !ParseInt(c, 1, 100000, &columns)) {
        return Fail("--columns wants 1..100000");
    }
    if (const char* h = args.Get("height"); h != nullptr && !ParseInt(h, 2, 4000, &height)) {
        return Fail("--height wants 2..4000");
    }
    if (columns == 0) columns = png != nullptr ? 800 : 72;
    if (height == 0) height = png != nullptr ? 200 : 12;

    std::vector<uint8_t> levels(static_cast<size_t>(columns));
    status = wave->GetOverview(wave, static_cast<int32_t>(from), static_cast<int32_t>(to),
                               static_cast<uint32_t>(columns), levels.data());
    if (status != nullptr) return FailStatus("GetOverview", status);

    int32_t shownTo = static_cast<int32_t>(std::min<long>(to, info.durationMs - 1));
    int32_t shownFrom = static_cast<int32_t>(std::max<long>(from, 0));
    if (png != nullptr) {
        if (!tavi_tool::WritePng(png, levels, static_cast<int>(height), shownFrom, shownTo,
                                 &error)) {
            return Fail(error);
        }
        std::printf("wrote %s (%ld x %ld, %s .. %s)\n", png, columns, height,
                    Duration(shownFrom).c_str(), Duration(shownTo).c_str());
    } else {
        std::fputs(
            tavi_tool::DrawText(levels, static_cast<int>(height), shownFrom, shownTo).c_str(),
            stdout);
    }
    return 0;
}

int Frames(const Args& args) {
    if (args.help || args.positional.size() != 1 || args.Get("out") == nullptr ||
        args.Get("from") == nullptr || args.Get("to") == nullptr) {
        std::puts(
            "usage: tavi frames FILE --from MS --to MS --out RAW\n"
            "  Writes the frames of the range, in the sound's own format, to RAW;\n"
            "  times before the sound read as silence.");
        return args.help ? 0 : 2;
    }
    std::string error;
    long from, to;
    if (!TimeOption(args, "from", 0, &from, &error) || !TimeOption(args, "to", 0, &to, &error)) {
        return Fail(error);
    }
    WaveObject* wave = Open(args.positional[0]);
    if (wave == nullptr) return 1;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    if (to < from) return Fail("--to is before --from");

    // Both ends are frames at the given times, as the library counts them.
    uint32_t frameBytes = static_cast<uint32_t>(info.channels) * (info.bitsPerSample / 8u);
    long long first = static_cast<long long>(from) * info.sampleRate / 1000;
    long long last = static_cast<long long>(to) * info.sampleRate / 1000;
    long long bytes = (last - first + 1) * frameBytes;
    if (bytes <= 0 || bytes > 0x7FFFFFFFLL) return Fail("the range is too long to read at once");
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    status = wave->ReadFrames(wave, static_cast<int32_t>(from), static_cast<int32_t>(to),
                              data.data(), static_cast<uint32_t>(bytes));
    if (status != nullptr) return FailStatus("ReadFrames", status);

    const char* out = args.Get("out");
    FILE* file = std::fopen(out, "wb");
    if (file == nullptr)
        return Fail(std::string("cannot create ") + out + ": " + std::strerror(errno));
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return Fail(std::string("cannot write ") + out);
    std::printf("wrote %lld frames (%lld bytes) of %u Hz, %u channel(s), %u bits to %s\n",
                last - first + 1, bytes, info.sampleRate, info.channels, info.bitsPerSample, out);
    return 0;
}

int Save(const Args& args) {
    if (args.help || args.positional.size() != 2) {
        std::puts(
            "usage: tavi save FILE OUT\n"
            "  Saves the sound as a RIFF WAVE file; OUT's extension becomes .WAV.");
        return args.help ? 0 : 2;
    }
    WaveObject* wave = Open(args.positional[0]);
    if (wave == nullptr) return 1;
    WaveCloser closer{wave};
    TaviStatus status = wave->SaveAs(wave, args.positional[1].c_str());
    if (status != nullptr) return FailStatus("SaveAs", status);
    std::string out = args.positional[1];
    size_t slash = out.find_last_of('/');
    size_t dot = out.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) out.resize(dot);
    std::printf("saved %s.WAV\n", out.c_str());
    return 0;
}

int Devices(const Args& args) {
    if (args.help) {
        std::puts(
            "usage: tavi devices\n"
            "  Lists the output devices that the library chooses between, with their\n"
            "  scores, and marks the one it picks. TAVI_AUDIO selects the driver.");
        return 0;
    }
    return tavi_tool::ListDevices();
}

void Usage(FILE* to) {
    std::fputs(
        "usage: tavi COMMAND [ARGS]   (tavi COMMAND --help for each)\n"
        "  info FILE...                    length, size, rate, channels, bits\n"
        "  play FILE [--from --to ...]     play a range on the default output\n"
        "  overview FILE [--png OUT.png]   draw the waveform\n"
        "  frames FILE --from --to --out   write the frames of a range\n"
        "  save FILE OUT                   save as a .WAV file\n"
        "  devices                         the output devices and the one picked\n"
        "FILE is a RIFF WAVE file or an AVI file. TAVI_AUDIO chooses the output driver:\n"
        "auto (default), pulse, alsa, null, capture:PATH.\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    struct Command {
        const char* name;
        int (*run)(const Args&);
        std::vector<std::string> options;
    };
    const Command commands[] = {
        {"info", Info, {}},
        {"play", Play, {"from", "to", "offset", "volume", "pan"}},
        {"overview", Overview, {"from", "to", "columns", "height", "png"}},
        {"frames", Frames, {"from", "to", "out"}},
        {"save", Save, {}},
        {"devices", Devices, {}},
    };
    for (const Command& c : commands) {
        if (command != c.name) continue;
        Args args;
        std::string error;
        if (!ParseArgs(argc, argv, 2, c.options, &args, &error)) {
            std::fprintf(stderr, "tavi %s: %s (see tavi %s --help)\n", c.name, error.c_str(),
                         c.name);
            return 2;
        }
        return c.run(args);
    }
    std::fprintf(stderr, "tavi: unknown command '%s'\n", command.c_str());
    Usage(stderr);
    return 2;
}
