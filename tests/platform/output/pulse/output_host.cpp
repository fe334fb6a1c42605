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
//   output_host measure RAW      what a recording (s16le, 48000 Hz, stereo) holds: the length of
//                                its sound and the part of the tone it starts and ends in
// The tone is 1 kHz, its amplitude rising from 0.1 to 0.9 of 16000 over the sound, so that a
// recording tells which end of it was lost.
#include <sys/stat.h>
#include <time.h>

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

int Measure(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "FAILED: %s cannot be read\n", path);
        return 1;
    }
    std::vector<int16_t> left;
    int16_t frame[2];
    while (std::fread(frame, sizeof(frame), 1, f) == 1) left.push_back(frame[0]);
    std::fclose(f);
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) > 8) {
            if (first == left.size()) first = i;
            last = i;
        }
    }
    if (first == left.size()) {
        std::printf("0 0 0\n");
        return 0;
    }
    // The amplitude of the first and last whole millisecond tells where in the tone they are.
    auto peak = [&](size_t from) {
        int p = 0;
        for (size_t i = from; i < from + 48 && i < left.size(); ++i)
            p = std::max(p, std::abs(left[i]));
        return p / 16000.0;
    };
    const double soundMs = (last - first + 1) / 48.0;
    const double startsAt = (peak(first) - 0.1) / 0.8;
    const double endsAt = (peak(last >= 47 ? last - 47 : 0) - 0.1) / 0.8;
    // The length, and where the recording starts and ends, as fractions of the tone.
    std::printf("%.1f %.3f %.3f\n", soundMs, startsAt, endsAt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "play") == 0) return Play(std::atoi(argv[2]), nullptr);
    if (argc == 4 && std::strcmp(argv[1], "restart") == 0) return Play(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "survive") == 0)
        return Survive(std::atoi(argv[2]), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return Measure(argv[2]);
    std::fprintf(stderr,
                 "usage: output_host play MS | restart MS DIR | survive MS DIR | measure RAW\n");
    return 2;
}
