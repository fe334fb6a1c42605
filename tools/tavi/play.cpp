// tavi play: plays a range on the output and stops it where it was asked to stop; several files
// of one format play back to back as one wave, without a gap between them, others in turn.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "describe/describe.h"
#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/devices.h"
#include "tools/tavi/diagnosis.h"
#include "tools/tavi/range.h"

namespace tavi_tool {
namespace {

// Plays the files one after another: RunPlay parses the options that all files share, and PlayOne
// opens a wave, starts its range and polls the play cursor until the end byte is reached. The flag
// set by the signal handler is the state they share; it is never cleared, so after an interrupt no
// further file starts. Within PlayOne the order matters: volume and window are set before
// PlayRange, and playback is ended before Detach. Sound plays while the loop sleeps, so the loop
// only watches, reports and decides when to stop.
volatile sig_atomic_t interrupted = 0;
// Only stores to a sig_atomic_t, which a signal handler may do at any moment; printing and
// stopping are left to the polling loop.
void OnInterrupt(int) {
    interrupted = 1;
}

// The play cursor of the wave's buffer, in bytes; the library's range end lies 250 ms later
// (its service tick's business), so the tool watches the cursor itself.
bool PlayCursor(WaveObject* wave, long long* bytes) {
    // Read as 32 bits and widened for the caller, whose byte arithmetic multiplies by up to
    // 1000000. On failure *bytes keeps its last value.
    uint32_t play = 0;
    if (!tavi::tool::PlayCursor(wave, &play)) return false;
    *bytes = play;
    return true;
}

struct Settings {
    int32_t offset = 0;
    Position from;
    bool hasFrom = false;
    Position to;
    bool hasTo = false;
    int32_t volumeDb = 0;
    int32_t panDb = 0;
};

// One file's part of what plays: its bytes in the buffer, and its range in its own time.
struct Segment {
    std::string name;
    long long startByte = 0;
    long long endByte = 0;
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

// The range of a sound of `frames` frames in its own time, start and end in frames (end
// exclusive), or an exit code after saying why; the offset shifts both times.
int PlayRangeOf(const Settings& s, const WaveInfo& info, int64_t frames, int64_t* start,
                int64_t* end) {
    const int64_t rate = info.sampleRate != 0 ? info.sampleRate : 1;
    auto frameOf = [&](const Position& p) {
        return p.isFrame ? p.value : (p.value + s.offset) * rate / 1000;
    };
    // A delayed start plays from the beginning.
    *start =
        s.hasFrom ? std::max<int64_t>(0, frameOf(s.from)) : std::max(0, s.offset) * rate / 1000;
    *end = !s.hasTo ? frames : s.to.isFrame ? s.to.value + 1 : frameOf(s.to);
    auto time = [&](int64_t frame) { return FormatTime(frame * 1000 / rate); };
    if (*start >= frames) {
        return UsageError("play", "the range starts at " + time(*start) +
                                      ", after the sound's end at " + FormatTime(info.durationMs));
    }
    if (*end <= *start) {
        return UsageError("play", "the range " + time(*start) + " .. " + time(*end) + " is empty");
    }
    if (*end > frames) {
        std::fprintf(stderr, "tavi play: --to lies after the sound's end; playing to %s\n",
                     FormatTime(info.durationMs).c_str());
        *end = frames;
    }
    return 0;
}

// Watches the cursor through the segments (back to back in the wave's buffer) and stops the
// wave at the last one's end, printing each file's name as it begins (after the first), its
// progress, and "done" as it ends; a delay of `delayMs` before the start.
int Watch(const Args& args, WaveObject* wave, const std::vector<Segment>& segments,
          int32_t delayMs) {
    WaveInfo info;
    if (TaviStatus status = wave->GetInfo(wave, &info); status != nullptr)
        return FailStatus("GetInfo", status);
    const uint32_t bytesPerSecond =
        info.sampleRate * info.channels * std::max<uint32_t>(1, info.bitsPerSample / 8u);
    const bool tty = isatty(STDOUT_FILENO) != 0;
    const auto started = std::chrono::steady_clock::now();
    const long long endByte = segments.back().endByte;
    bool begun = false;
    long lastShown = -1;
    std::string lastLine;
    size_t at = 0;  // the segment that plays
    long long cursor = segments.front().startByte;
    auto show = [&](const Segment& s, const char* state, long long byte) {
        const long long ms = (byte - s.startByte) * 1000 / bytesPerSecond + s.fromMs;
        const std::string range = "[" + FormatTime(s.fromMs) + " .. " + FormatTime(s.toMs) + "]";
        const std::string line = std::string(state) + " " + FormatTime(ms) + " " + range;
        // Where the lines are not a terminal's, each is written once.
        if (!tty && line == lastLine) return;
        std::printf("%s%s%s", tty ? "\r" : "", line.c_str(), tty ? "  " : "\n");
        std::fflush(stdout);
        lastLine = line;
    };
    while (!interrupted) {
        if (wave->GetInfo(wave, &info) != nullptr) break;
        if (info.playing) begun = true;
        if (info.playing && !PlayCursor(wave, &cursor)) break;
        // The buffer stops itself at its end, whatever the last cursor read before the stop.
        if (begun && !info.playing) cursor = std::max(cursor, endByte);
        const long elapsed =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
        // Segments that the cursor has passed end, each with its own lines.
        while (begun && at + 1 < segments.size() && cursor >= segments[at].endByte) {
            if (!args.quiet) {
                show(segments[at], "stopped", segments[at].endByte);
                std::printf("%sdone\n%s\n", tty ? "\n" : "", segments[at + 1].name.c_str());
                lastLine.clear();
            }
            ++at;
        }
        const bool ended = begun && cursor >= endByte;
        if (!args.quiet && (tty || elapsed / 1000 != lastShown || ended)) {
            show(segments[at], ended ? "stopped" : (begun ? "playing" : "waiting"),
                 std::min(std::max(cursor, segments[at].startByte), segments[at].endByte));
            lastShown = elapsed / 1000;
        }
        if (ended) break;
        // A delayed start that never comes ends a second after its time.
        if (!begun && elapsed > delayMs + 1000) break;
        // Sleep up to the end, or 20 ms, whichever is sooner.
        long long left = begun ? (endByte - cursor) * 1000000 / bytesPerSecond : 20000;
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::clamp<long long>(left, 200, 20000)));
    }
    wave->PlayRange(wave, 0, 0);
    wave->Detach(wave);
    if (!args.quiet) std::printf("%s%s\n", tty ? "\n" : "", interrupted ? "interrupted" : "done");
    return interrupted ? kExitInterrupted : 0;
}

// Volume, pan and the service timer for a wave about to play.
int Prepare(const Args& args, WaveObject* wave, const Settings& settings) {
    if (!args.quiet) std::printf("output: %s\n", OutputDescription().c_str());
    static int window;  // any non-null value stands for the host's window
    TaviStatus status =
        wave->SetVolumePan(wave, LibraryVolume(settings.volumeDb), LibraryPan(settings.panDb));
    if (status != nullptr) return FailStatus("SetVolumePan", status);
    if ((status = wave->Attach(wave, reinterpret_cast<TaviWindow>(&window))) != nullptr)
        return FailStatus("Attach", status);
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    return 0;
}

// Plays `wave`, opened from `file` (null: it gave none, and said why); closes it.
int PlayOne(const Args& args, const std::string& file, const Settings& settings, WaveObject* wave) {
    if (args.positional.size() > 1 && !args.quiet) std::printf("%s\n", file.c_str());
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    const int64_t frames = FrameCount(info);
    int64_t start, end;
    if (int code = PlayRangeOf(settings, info, frames, &start, &end); code != 0) return code;
    if (int code = Prepare(args, wave, settings); code != 0) return code;

    const int64_t frameBytes = static_cast<int64_t>(info.channels) * (info.bitsPerSample / 8);
    const int64_t rate = info.sampleRate;
    Segment s{file, start * frameBytes, end * frameBytes, start * 1000 / rate,
              (end * 1000 + rate - 1) / rate};
    // The library counts the range in the offset's time; a negative FROM is its delay.
    // A frame never delays the start.
    const int32_t from =
        !settings.hasFrom ? 0
        : !settings.from.isFrame
            ? static_cast<int32_t>(settings.from.value)
            : static_cast<int32_t>(std::max<int64_t>(0, start * 1000 / rate - settings.offset));
    if (settings.hasFrom && !settings.from.isFrame && from < 0) s.fromMs = 0;
    const int32_t to = static_cast<int32_t>(s.toMs - settings.offset);
    if ((status = wave->PlayRange(wave, from, to)) != nullptr)
        return FailStatus("PlayRange", status);
    return Watch(args, wave, {s}, from < 0 ? -from : 0);
}

// Several files of one wave format, none delayed, play as one wave of their ranges back to back:
// separate waves would leave a mixing period of silence between them. False (and nothing done)
// when the formats of the files that give waves differ; else *code is the command's status.
bool PlayJoined(const Args& args, const Settings& settings, int* code) {
    if (settings.hasFrom && !settings.from.isFrame && settings.from.value < 0) return false;
    tavi::describe::Description first;
    bool haveFirst = false;
    for (const std::string& file : args.positional) {
        if (file == "-") return false;
        tavi::describe::Description d;
        std::string error;
        // A file that gives no wave is skipped below; it says nothing of the others' format.
        if (!tavi::describe::Describe(file.c_str(), &d, &error) || !d.Playable()) continue;
        if (!d.wave.known) return false;
        if (!haveFirst) {
            first = d;
            haveFirst = true;
        }
        if (d.wave.tag != first.wave.tag || d.wave.rate != first.wave.rate ||
            d.wave.channels != first.wave.channels || d.wave.bits != first.wave.bits)
            return false;
    }
    std::vector<uint8_t> joined;
    std::vector<Segment> segments;
    PCMWAVEFORMAT format = {};
    // As in turn: a file that gives no wave is said and skipped, and fails the command.
    int worst = 0;
    for (const std::string& file : args.positional) {
        WaveObject* wave = OpenWave(file, settings.offset);
        if (wave == nullptr) {
            worst = kExitFailed;
            continue;
        }
        WaveCloser closer{wave};
        WaveInfo info;
        TaviStatus status = wave->GetInfo(wave, &info);
        uint32_t count = 1;
        uint8_t byte = 0;
        if (status == nullptr) status = wave->ReadPcm(wave, &format, &count, &byte);
        if (status != nullptr) {
            *code = FailStatus("GetInfo", status);
            return true;
        }
        int64_t start, end;
        if (int c = PlayRangeOf(settings, info, FrameCount(info), &start, &end); c != 0) {
            *code = c;
            return true;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        FrameRange range{start, end, 0, 0};
        if (!ReadRange(wave, info, range, &bytes, &error)) {
            *code = Fail(error);
            return true;
        }
        const int64_t rate = info.sampleRate;
        segments.push_back({file, static_cast<long long>(joined.size()),
                            static_cast<long long>(joined.size() + bytes.size()),
                            start * 1000 / rate, (end * 1000 + rate - 1) / rate});
        // More than one wave holds: they play in turn.
        if (joined.size() + bytes.size() > tavi::tool::kBufferBytesMax) return false;
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    if (segments.empty()) {
        *code = worst;
        return true;
    }
    // ReadPcm names PCM of an extensible record 0xFFFE: the plain tag says the same.
    if (format.wf.wFormatTag != kFloatTag) format.wf.wFormatTag = kPcmTag;
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(joined.size()), joined.data());
    if (wave == nullptr) {
        *code = Fail("the library takes no wave of the files' joined ranges");
        return true;
    }
    WaveCloser closer{wave};
    joined = std::vector<uint8_t>();
    if (!args.quiet) std::printf("%s\n", segments.front().name.c_str());
    if ((*code = Prepare(args, wave, settings)) != 0) return true;
    WaveInfo info;
    wave->GetInfo(wave, &info);
    TaviStatus status = wave->PlayRange(wave, 0, info.durationMs + 1);
    *code = status != nullptr ? FailStatus("PlayRange", status) : Watch(args, wave, segments, 0);
    if (*code != kExitInterrupted) *code = std::max(*code, worst);
    return true;
}

}  // namespace

int RunPlay(const Args& args) {
    if (args.help || args.positional.empty()) {
        std::puts(
            "usage: tavi play FILE... [-f|--from T] [-t|--to T] [--offset T] [-v|--volume V]\n"
            "                      [-p|--pan P] [-d|--device NAME] [-q]\n"
            "  Plays the range FROM..TO (default: the whole sound) on the output and stops\n"
            "  at TO; several files play in turn, each over the same range, back to back\n"
            "  without a gap when they share a format. Times: 1500, 1500ms, 1.5s or 0:01.5;\n"
            "  a bare number is milliseconds (1.5 is 1.5 ms, not seconds as in sox); a frame:\n"
            "  4410f (--to 4409f stops after frame 4409). A negative FROM delays the start by\n"
            "  its size; --offset shifts both times.\n"
            "  --volume: 0..100 or 0..100% of the amplitude (50 is half, -6 dB), or an\n"
            "            attenuation such as -6dB (0 to -100 dB).\n"
            "  --pan: -100 (left) .. 0 (centre) .. 100 (right); -50 plays the right channel\n"
            "         at half amplitude, -100 silences it. Ctrl-C stops.\n"
            "  --device: a driver (auto, null, pulse, alsa, capture:PATH), or a device's name\n"
            "            as tavi devices lists it (pulse:NAME or NAME: a PulseAudio sink).");
        return args.help ? 0 : kExitUsage;
    }
    std::string error;
    Settings settings;
    if (!TimeOption(args, "offset", 0, &settings.offset, &error) ||
        !PositionOption(args, "from", &settings.hasFrom, &settings.from, &error) ||
        !PositionOption(args, "to", &settings.hasTo, &settings.to, &error))
        return UsageError("play", error);
    if (const char* v = args.Get("volume"); v != nullptr && !ParseVolume(v, &settings.volumeDb)) {
        return UsageError("play", std::string("--volume wants 0..100, 0..100% or an attenuation "
                                              "like -6dB, not '") +
                                      v + "'");
    }
    if (const char* p = args.Get("pan"); p != nullptr && !ParsePan(p, &settings.panDb)) {
        return UsageError("play", std::string("--pan wants -100..100, not '") + p + "'");
    }
    int joined = 0;
    if (args.positional.size() > 1 && PlayJoined(args, settings, &joined)) return joined;
    // As sox's play: each file in turn; the worst status is the command's. The next file opens
    // (and decodes) while one plays, so that its start waits for no decode.
    int worst = 0;
    const std::vector<std::string>& files = args.positional;
    auto open = [&settings](const std::string& file) { return OpenWave(file, settings.offset); };
    std::future<WaveObject*> next = std::async(std::launch::deferred, open, files.front());
    for (size_t i = 0; i < files.size(); ++i) {
        WaveObject* wave = next.get();
        if (i + 1 < files.size()) next = std::async(std::launch::async, open, files[i + 1]);
        int code = kExitInterrupted;
        if (!interrupted) {
            code = PlayOne(args, files[i], settings, wave);
        } else if (wave != nullptr) {
            wave->Close(wave);
        }
        if (code == kExitInterrupted) {
            if (WaveObject* opened = next.valid() ? next.get() : nullptr; opened != nullptr)
                opened->Close(opened);
            return code;
        }
        worst = std::max(worst, code);
    }
    return worst;
}

}  // namespace tavi_tool
