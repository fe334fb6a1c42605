// tavi play: plays a range on the output and stops it where it was asked to stop.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/devices.h"
#include "tools/tavi/diagnosis.h"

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

// The options that hold for every file. --to is not among them, because its default depends on the
// length of each sound.
struct Settings {
    int32_t offset = 0;
    int32_t from = 0;
    int32_t volumeDb = 0;
    int32_t panDb = 0;
};

// Declared ahead so that RunPlay can call it; the unnamed namespace reopened below is the same
// one, so this is the function defined there.
int PlayOne(const Args& args, const std::string& file, const Settings& settings);

}  // namespace

int RunPlay(const Args& args) {
    if (args.help || args.positional.empty()) {
        std::puts(
            "usage: tavi play FILE... [-f|--from T] [-t|--to T] [--offset T] [-v|--volume V]\n"
            "                      [-p|--pan P] [-d|--device NAME] [-q]\n"
            "  Plays the range FROM..TO (default: the whole sound) on the output and stops\n"
            "  at TO; several files play in turn, each over the same range. Times: 1500,\n"
            "  1500ms, 1.5s or 0:01.5; a bare number is milliseconds (1.5 is 1.5 ms, not\n"
            "  seconds as in sox). A negative FROM delays the start by its size; --offset\n"
            "  shifts both times.\n"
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
    if (!TimeOption(args, "offset", 0, &settings.offset, &error)) return UsageError("play", error);
    if (!TimeOption(args, "from", 0, &settings.from, &error)) return UsageError("play", error);
    if (const char* v = args.Get("volume"); v != nullptr && !ParseVolume(v, &settings.volumeDb)) {
        return UsageError("play", std::string("--volume wants 0..100, 0..100% or an attenuation "
                                              "like -6dB, not '") +
                                      v + "'");
    }
    if (const char* p = args.Get("pan"); p != nullptr && !ParsePan(p, &settings.panDb)) {
        return UsageError("play", std::string("--pan wants -100..100, not '") + p + "'");
    }
    // As sox's play: each file in turn; the worst status is the command's.
    int worst = 0;
    for (const std::string& file : args.positional) {
        if (interrupted) break;
        int code = PlayOne(args, file, settings);
        // An interrupt ends the command with its own code at once. Other failures only feed the
        // maximum below, so one bad file does not keep the rest from playing.
        if (code == kExitInterrupted) return code;
        worst = std::max(worst, code);
    }
    return worst;
}

namespace {

int PlayOne(const Args& args, const std::string& file, const Settings& settings) {
    const int32_t offset = settings.offset;
    int32_t from = settings.from;
    const int32_t volumeDb = settings.volumeDb, panDb = settings.panDb;
    std::string error;
    int32_t to;
    if (args.positional.size() > 1 && !args.quiet) std::printf("%s\n", file.c_str());
    WaveObject* wave = OpenWave(file, offset);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    // The default takes the offset off again, so that adding it below lands on the sound's end:
    // 5000 ms with an offset of 1000 gives to = 4000 and end = 5000.
    if (!TimeOption(args, "to", info.durationMs - offset, &to, &error))
        return UsageError("play", error);

    // The range in the sound's own time: the offset shifts both ends, a delayed start plays
    // from the beginning.
    int64_t start = std::max<int64_t>(0, static_cast<int64_t>(from) + offset);
    // Widened before adding, so that two large 32-bit times cannot overflow.
    int64_t end = static_cast<int64_t>(to) + offset;
    if (start >= info.durationMs) {
        return UsageError("play", "the range starts at " + FormatTime(start) +
                                      ", after the sound's end at " + FormatTime(info.durationMs));
    }
    if (end <= start) {
        return UsageError(
            "play", "the range " + FormatTime(start) + " .. " + FormatTime(end) + " is empty");
    }
    if (end > info.durationMs) {
        std::fprintf(stderr, "tavi play: --to lies after the sound's end; playing to %s\n",
                     FormatTime(info.durationMs).c_str());
        end = info.durationMs;
        // PlayRange takes times before the offset, so to must follow the shortened end. With 5000
        // ms of sound, offset 1000 and --to 6000, end falls from 7000 to 5000 and to becomes 4000.
        to = static_cast<int32_t>(end - offset);
    }

    if (!args.quiet) std::printf("output: %s\n", OutputDescription().c_str());
    static int window;  // any non-null value stands for the host's window
    if ((status = wave->SetVolumePan(wave, LibraryVolume(volumeDb), LibraryPan(panDb))) != nullptr)
        return FailStatus("SetVolumePan", status);
    if ((status = wave->Attach(wave, reinterpret_cast<TaviWindow>(&window))) != nullptr)
        return FailStatus("Attach", status);

    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    // A depth below 8 bits would give 0 bytes per sample; the floor of 1 keeps this rate, a
    // divisor further down, from becoming zero through it.
    const uint32_t bytesPerSecond =
        info.sampleRate * info.channels * std::max<uint32_t>(1, info.bitsPerSample / 8u);
    // For 16-bit stereo at 44100 Hz the rate is 176400 bytes a second, so an end of 1500 ms lies
    // at byte 264600.
    const long long endByte =
        static_cast<long long>(std::llround(static_cast<double>(end) * bytesPerSecond / 1000.0));
    auto started = std::chrono::steady_clock::now();
    if ((status = wave->PlayRange(wave, from, to)) != nullptr)
        return FailStatus("PlayRange", status);

    const bool tty = isatty(STDOUT_FILENO) != 0;
    bool begun = false;
    long lastShown = -1;
    // Starts at the range's own beginning, so the status line shows that time while a delayed
    // start is still waiting.
    long long cursor = start * bytesPerSecond / 1000;
    const std::string range = "[" + FormatTime(start) + " .. " + FormatTime(end) + "]";
    while (!interrupted) {
        if (wave->GetInfo(wave, &info) != nullptr) break;
        // Stays true once set. It tells a buffer that has not started yet from one that has
        // finished, as both report playing as false.
        if (info.playing) begun = true;
        if (info.playing && !PlayCursor(wave, &cursor)) break;
        long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
        bool reached = begun && cursor >= endByte;
        bool ended = reached || (begun && !info.playing);
        // A terminal line is redrawn on each pass. Other output gets one line per elapsed second,
        // the first at once because lastShown starts at -1, and one at the end.
        if (!args.quiet && (tty || elapsed / 1000 != lastShown || ended)) {
            // The cursor may have run past the end between two polls, so the shown time is capped
            // at the range's end.
            long long shown = std::min<long long>(cursor, endByte) * 1000 / bytesPerSecond;
            // A range that runs to the sound's end ends where the buffer stops, at its end,
            // whatever the last cursor read before the stop.
            if (ended && (reached || end == info.durationMs)) shown = end;
            std::printf("%s%s %s %s%s", tty ? "\r" : "",
                        ended ? "stopped" : (begun ? "playing" : "waiting"),
                        FormatTime(shown).c_str(), range.c_str(), tty ? "  " : "\n");
            std::fflush(stdout);
            lastShown = elapsed / 1000;
        }
        if (ended) break;
        // A delayed start that never comes ends a second after its time.
        if (!begun && elapsed > (from < 0 ? -static_cast<long>(from) : 0) + 1000) break;
        // Sleep up to the end, or 20 ms, whichever is sooner.
        long long left = begun ? (endByte - cursor) * 1000000 / bytesPerSecond : 20000;
        // The lower bound of 200 microseconds keeps the loop from spinning when little or nothing
        // is left; the upper one keeps it responsive to Ctrl-C. With 882 bytes left at 176400 a
        // second it sleeps 5000 microseconds.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::clamp<long long>(left, 200, 20000)));
    }
    // Every way out of the loop passes here, including an interrupt and a start that never came.
    wave->PlayRange(wave, 0, 0);
    wave->Detach(wave);
    if (!args.quiet) std::printf("%s%s\n", tty ? "\n" : "", interrupted ? "interrupted" : "done");
    return interrupted ? kExitInterrupted : 0;
}

}  // namespace

}  // namespace tavi_tool
