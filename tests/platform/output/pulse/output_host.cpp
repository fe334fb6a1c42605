// A host of the shared library, as a program meets it, for the scripts that run a private sound
// server (run_output_tests.sh) and record what reaches it.
//   output_host play MS          plays MS ms of a rising tone, exits when the wave has ended
//   output_host restart MS DIR   plays it, then again each time DIR/goN appears (N = 1, 2), and
//                                writes DIR/doneN after each; the script stops and starts the
//                                server between them
//   output_host survive MS DIR   plays MS ms (DIR/playing as it starts), writes DIR/done1 when
//                                the wave has ended, waits for
//                                DIR/go and plays 400 ms; fails when either wave ends more than
//                                150 ms off its time (the script kills the server during the
//                                first and starts it again)
//   output_host idle MS WAIT N   plays MS ms N times, each after WAIT ms in which nothing plays
//                                (the first WAIT ms after Attach)
//   output_host clicks MS WAIT N as idle, printing the CLOCK_MONOTONIC time (ms) of each play
//                                call (for bench/desktop)
//   output_host end MS AFTER HOW plays MS ms and ends it after AFTER ms: HOW is close (Close),
//                                stop (an empty range, then Close at once) or detach (Detach,
//                                then Close at once)
//   output_host ending RAW       how the last sound of a recording ends: the peak of its last
//                                quarter millisecond over the tone's 2-4 ms before (a cut
//                                leaves 0.7 or more, the 1 ms fade at most 0.25)
//   output_host lead RAW         the milliseconds of silence before a recording's first sound
//   output_host measure RAW      what a recording (s16le, 48000 Hz, stereo) holds: the length of
//                                its sound and the part of the tone it starts and ends in
//   output_host sounds RAW       the same for each sound in it (apart by 50 ms of silence)
// The tone is 1 kHz, its amplitude rising from 0.1 to 0.9 of 16000 over the sound, so that a
// recording tells which end of it was lost.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavi_sound.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 48000;

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

double NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

WaveObject* RisingTone(int ms) {
    const uint32_t frames = kRate / 1000 * static_cast<uint32_t>(ms);
    std::vector<int16_t> samples(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double amplitude = 0.1 + 0.8 * i / frames;
        const auto v = static_cast<int16_t>(
            std::lround(16000 * amplitude * std::sin(2 * kPi * 1000 * i / kRate)));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 2;
    format.wf.nSamplesPerSec = kRate;
    format.wf.nAvgBytesPerSec = kRate * 4;
    format.wf.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    return AudioLoadWave(0, 0, &format, frames * 4, samples.data());
}

// Plays the whole wave and waits, as a host does, until the wave says it has ended; with
// `within`, also fails when that is further than `within` ms off the wave's length.
bool PlayToEnd(WaveObject* wave, int ms, int within = -1) {
    TaviStatus status = wave->PlayRange(wave, 0, ms);
    if (status != nullptr) {
        std::fprintf(stderr, "FAILED: PlayRange gave %s\n", status);
        return false;
    }
    const double start = NowMs();
    WaveInfo info;
    do {
        SleepMs(5);
        if ((status = wave->GetInfo(wave, &info)) != nullptr) {
            std::fprintf(stderr, "FAILED: GetInfo gave %s\n", status);
            return false;
        }
    } while (info.playing && NowMs() - start < ms + 5000);
    const double took = NowMs() - start;
    std::printf("played %d ms: the wave said it had ended after %.0f ms\n", ms, took);
    if (within >= 0 && std::fabs(took - ms) > within) {
        std::fprintf(stderr, "FAILED: %d ms of sound ended after %.0f ms\n", ms, took);
        return false;
    }
    return !info.playing;
}

bool Exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

bool Touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

int Play(int ms, const char* restartDir) {
    WaveObject* wave = RisingTone(ms);
    if (wave == nullptr) {
        std::fprintf(stderr, "FAILED: no wave (the output cannot be used)\n");
        return 1;
    }
    static int window;
    if (TaviStatus status = wave->Attach(wave, reinterpret_cast<TaviWindow>(&window))) {
        std::fprintf(stderr, "FAILED: Attach gave %s\n", status);
        return 1;
    }
    bool ok = PlayToEnd(wave, ms);
    for (int round = 1; ok && restartDir != nullptr && round <= 2; ++round) {
        const std::string dir = restartDir;
        Touch(dir + "/done" + std::to_string(round - 1));
        const std::string go = dir + "/go" + std::to_string(round);
        const double waitFrom = NowMs();
        while (!Exists(go) && NowMs() - waitFrom < 30000) SleepMs(10);
        if (!Exists(go)) {
            std::fprintf(stderr, "FAILED: %s never came\n", go.c_str());
            ok = false;
            break;
        }
        ok = PlayToEnd(wave, ms);
    }
    if (restartDir != nullptr && ok) Touch(std::string(restartDir) + "/done2");
    // The process exits with the wave closed and the device still held: the library's unload
    // step gives the device up.
    wave->Close(wave);
    return ok ? 0 : 1;
}

int Survive(int ms, const std::string& dir) {
    WaveObject* first = RisingTone(ms);
    WaveObject* second = RisingTone(400);
    static int window;
    const auto handle = reinterpret_cast<TaviWindow>(&window);
    if (first == nullptr || second == nullptr || first->Attach(first, handle) != nullptr ||
        second->Attach(second, handle) != nullptr) {
        std::fprintf(stderr, "FAILED: no waves (the output cannot be used)\n");
        return 1;
    }
    Touch(dir + "/playing");
    bool ok = PlayToEnd(first, ms, 150);
    Touch(dir + "/done1");
    const double waitFrom = NowMs();
    while (!Exists(dir + "/go") && NowMs() - waitFrom < 30000) SleepMs(10);
    ok = Exists(dir + "/go") && PlayToEnd(second, 400, 150) && ok;
    Touch(dir + "/done2");
    first->Close(first);
    second->Close(second);
    return ok ? 0 : 1;
}

int Idle(int ms, int wait, int times, bool tell = false) {
    WaveObject* wave = RisingTone(ms);
    static int window;
    if (wave == nullptr || wave->Attach(wave, reinterpret_cast<TaviWindow>(&window)) != nullptr) {
        std::fprintf(stderr, "FAILED: no wave (the output cannot be used)\n");
        return 1;
    }
    bool ok = true;
    for (int i = 0; ok && i < times; ++i) {
        SleepMs(wait);
        if (tell) {
            std::printf("play %.3f\n", NowMs());
            std::fflush(stdout);
        }
        ok = PlayToEnd(wave, ms);
    }
    wave->Close(wave);
    return ok ? 0 : 1;
}

// The left channel of a recording (s16le, 48000 Hz, stereo); false when it cannot be read.
bool ReadLeft(const char* path, std::vector<int16_t>* left) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "FAILED: %s cannot be read\n", path);
        return false;
    }
    int16_t frame[2];
    while (std::fread(frame, sizeof(frame), 1, f) == 1) left->push_back(frame[0]);
    std::fclose(f);
    return true;
}

// Prints the length of the sound in left[first, last] and the part of the tone it starts and
// ends in (as fractions of the tone), from the amplitude of its first and last whole
// millisecond.
void PrintSound(const std::vector<int16_t>& left, size_t first, size_t last) {
    auto peak = [&](size_t from) {
        int p = 0;
        for (size_t i = from; i < from + 48 && i <= last; ++i) p = std::max(p, std::abs(left[i]));
        return p / 16000.0;
    };
    const double soundMs = (last - first + 1) / 48.0;
    const double startsAt = (peak(first) - 0.1) / 0.8;
    const double endsAt = (peak(last >= first + 47 ? last - 47 : first) - 0.1) / 0.8;
    std::printf("%.1f %.3f %.3f\n", soundMs, startsAt, endsAt);
}

// `each`: a line for each sound (apart by more than 50 ms of silence), else one for all.
int End(int ms, int after, const char* how) {
    WaveObject* wave = RisingTone(ms);
    static int window;
    if (wave == nullptr || wave->Attach(wave, reinterpret_cast<TaviWindow>(&window)) != nullptr) {
        std::fprintf(stderr, "FAILED: no wave (the output cannot be used)\n");
        return 1;
    }
    if (TaviStatus status = wave->PlayRange(wave, 0, ms)) {
        std::fprintf(stderr, "FAILED: PlayRange gave %s\n", status);
        return 1;
    }
    SleepMs(after);
    if (std::strcmp(how, "stop") == 0) wave->PlayRange(wave, 0, 0);
    if (std::strcmp(how, "detach") == 0) wave->Detach(wave);
    wave->Close(wave);
    return 0;
}

int Ending(const char* path) {
    std::vector<int16_t> left;
    if (!ReadLeft(path, &left)) return 1;
    size_t last = left.size();
    for (size_t i = left.size(); i-- > 0;) {
        if (std::abs(left[i]) > 8) {
            last = i;
            break;
        }
    }
    if (last == left.size() || last < 200) {
        std::printf("nothing\n");
        return 0;
    }
    auto peak = [&](size_t from, size_t to) {
        int p = 0;
        for (size_t i = from; i <= to; ++i) p = std::max(p, std::abs(left[i]));
        return p;
    };
    std::printf("%.3f\n",
                static_cast<double>(peak(last - 11, last)) / peak(last - 200, last - 100));
    return 0;
}

int Lead(const char* path) {
    std::vector<int16_t> left;
    if (!ReadLeft(path, &left)) return 1;
    size_t first = 0;
    while (first < left.size() && std::abs(left[first]) <= 8) ++first;
    std::printf("%.1f\n", first < left.size() ? first / 48.0 : -1.0);
    return 0;
}

int Measure(const char* path, bool each) {
    std::vector<int16_t> left;
    if (!ReadLeft(path, &left)) return 1;
    size_t first = left.size(), last = 0;
    bool any = false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) <= 8) continue;
        if (each && first != left.size() && i - last > 48 * 50) {
            PrintSound(left, first, last);
            any = true;
            first = left.size();
        }
        if (first == left.size()) first = i;
        last = i;
    }
    if (first != left.size()) {
        PrintSound(left, first, last);
    } else if (!any) {
        std::printf("0 0 0\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "play") == 0) return Play(std::atoi(argv[2]), nullptr);
    if (argc == 4 && std::strcmp(argv[1], "restart") == 0) return Play(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "survive") == 0)
        return Survive(std::atoi(argv[2]), argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "idle") == 0)
        return Idle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "clicks") == 0)
        return Idle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), true);
    if (argc == 5 && std::strcmp(argv[1], "end") == 0)
        return End(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "ending") == 0) return Ending(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "lead") == 0) return Lead(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return Measure(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "sounds") == 0) return Measure(argv[2], true);
    std::fprintf(stderr,
                 "usage: output_host play MS | restart MS DIR | survive MS DIR | idle MS WAIT N | "
                 "clicks MS WAIT N | "
                 "end MS AFTER HOW | ending RAW | lead RAW | measure RAW | sounds RAW\n");
    return 2;
}
