// Sample access over a long 44.1 kHz 16-bit stereo wave, each beside its baseline over the same
// bytes: GetOverview into 1920 columns (of the 16-bit wave, and of the same bytes as float)
// against one vectorised summing pass, ReadFrames and ReadPcm against one memcpy. The ratios
// are printed when the run ends.
//
// An hour of it (635 MB) is more than a DirectSound buffer holds (DSBSIZE_MAX, 256 MB), so the
// wave is 25 minutes, the most whole minutes that fit; every figure scales with the bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "front/output_device.h"
#include "front/wave.h"
#include "platform/posix/testing/testing.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kSeconds = 25 * 60;
constexpr int32_t kLengthMs = kSeconds * 1000;
constexpr uint32_t kBytes = kRate * kFrameBytes * kSeconds;  // 264,600,000
static_assert(kBytes <= DSBSIZE_MAX, "the wave must fit one buffer");
constexpr uint32_t kColumns = 1920;

// One wave for the whole run, on the scripted output (no device, no clock needed).
struct LongWave {
    WaveObject* wave = nullptr;
    const uint8_t* bytes = nullptr;  // the buffer's memory, for the baselines
    std::vector<uint8_t> dest;

    LongWave() {
        tavi::testing::ScriptInstall({tavi::testing::ScriptedDevice{}});
        PCMWAVEFORMAT format;
        std::memset(&format, 0, sizeof(format));
        format.wf.wFormatTag = WAVE_FORMAT_PCM;
        format.wf.nChannels = 2;
        format.wf.nSamplesPerSec = kRate;
        format.wf.nAvgBytesPerSec = kRate * kFrameBytes;
        format.wf.nBlockAlign = kFrameBytes;
        format.wBitsPerSample = 16;
        std::vector<uint8_t> sound(kBytes);
        uint32_t x = 1;
        for (uint32_t i = 0; i < kBytes; i += 4) {
            x = x * 1664525u + 1013904223u;
            std::memcpy(&sound[i], &x, 4);
        }
        wave = AudioLoadWave(0, 0, &format, kBytes, sound.data());
        if (wave == nullptr) {
            std::fprintf(stderr, "cannot make the long wave\n");
            std::exit(1);
        }
        // The baselines read the same memory the operations read.
        IDirectSoundBuffer* buffer = tavi::StateOf(wave)->buffer;
        LPVOID p1 = nullptr, p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (buffer->Lock(0, kBytes, &p1, &n1, &p2, &n2, 0) != DS_OK || n1 != kBytes) std::exit(1);
        bytes = static_cast<const uint8_t*>(p1);
        buffer->Unlock(p1, n1, p2, n2);
        dest.assign(kBytes, 1);  // touched once, so that no benchmark pays its page faults
    }
};

LongWave& Long() {
    static LongWave* made = new LongWave;
    return *made;
}

// The same bytes as 32-bit float stereo (12.5 minutes), values in -1..1, made as a file's are.
WaveObject* LongFloatWave() {
    static WaveObject* made = [] {
        Long();
        WAVEFORMATEX format;
        std::memset(&format, 0, sizeof(format));
        format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format.nChannels = 2;
        format.nSamplesPerSec = kRate;
        format.nBlockAlign = 8;
        format.nAvgBytesPerSec = kRate * 8;
        format.wBitsPerSample = 32;
        std::vector<float> sound(kBytes / 4);
        uint32_t x = 1;
        for (float& v : sound) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int32_t>(x)) / 2147483648.0f;
        }
        WaveObject* wave = tavi::AllocateWave();
        if (wave == nullptr || tavi::EnsureOutputDevice() != nullptr ||
            tavi::CreateFilledBuffer(tavi::CurrentDevice(), wave, &format, kBytes, sound.data()) !=
                nullptr ||
            tavi::SetUpWave(tavi::CurrentDevice(), wave) != nullptr) {
            std::fprintf(stderr, "cannot make the long float wave\n");
            std::exit(1);
        }
        return wave;
    }();
    return made;
}

// Mean seconds per iteration of each benchmark, and the ratios printed at exit.
struct Ratios {
    std::map<std::string, double> seconds;
    ~Ratios() {
        auto ratio = [&](const char* name, const char* baseline, double target) {
            if (seconds.count(name) == 0 || seconds.count(baseline) == 0) return;
            std::printf("%-12s / %-12s = %.2fx (target %.1fx)\n", name, baseline,
                        seconds[name] / seconds[baseline], target);
        };
        std::printf("\n");
        ratio("GetOverview", "SumPass", 2.0);
        ratio("GetOverviewF", "SumPass", 2.0);
        ratio("ReadFrames", "Memcpy", 1.5);
        ratio("ReadPcm", "Memcpy", 1.5);
    }
};
Ratios ratios;

template <typename Body>
void Timed(benchmark::State& state, const char* name, Body body) {
    auto begin = std::chrono::steady_clock::now();
    int64_t runs = 0;
    for (auto _ : state) {
        body();
        ++runs;
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The last (longest) run of a benchmark is the measured one.
    if (runs != 0) ratios.seconds[name] = elapsed / static_cast<double>(runs);
    state.SetBytesProcessed(state.iterations() * int64_t{kBytes});
}

void SumPass(benchmark::State& state) {
    LongWave& input = Long();
    Timed(state, "SumPass", [&] {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, input.bytes + i, 8);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    });
}

void GetOverview(benchmark::State& state) {
    LongWave& input = Long();
    uint8_t out[kColumns];
    Timed(state, "GetOverview", [&] {
        tavi::Status result = input.wave->GetOverview(input.wave, 0, kLengthMs - 1, kColumns, out);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out);
    });
}

// The same number of bytes drawn as float samples, 128 + 128 v each.
void GetOverviewFloat(benchmark::State& state) {
    WaveObject* wave = LongFloatWave();
    const int32_t lengthMs = tavi::StateOf(wave)->durationMs;
    uint8_t out[kColumns];
    Timed(state, "GetOverviewF", [&] {
        tavi::Status result = wave->GetOverview(wave, 0, lengthMs - 1, kColumns, out);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out);
    });
}

void Memcpy(benchmark::State& state) {
    LongWave& input = Long();
    Timed(state, "Memcpy", [&] {
        std::memcpy(input.dest.data(), input.bytes, kBytes);
        benchmark::DoNotOptimize(input.dest.data());
        benchmark::ClobberMemory();
    });
}

void ReadFrames(benchmark::State& state) {
    LongWave& input = Long();
    Timed(state, "ReadFrames", [&] {
        tavi::Status result =
            input.wave->ReadFrames(input.wave, 0, kLengthMs - 1, input.dest.data(), kBytes);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    });
}

void ReadPcm(benchmark::State& state) {
    LongWave& input = Long();
    Timed(state, "ReadPcm", [&] {
        PCMWAVEFORMAT format;
        uint32_t count = kBytes;
        tavi::Status result = input.wave->ReadPcm(input.wave, &format, &count, input.dest.data());
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    });
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(SumPass)->Unit(benchmark::kMillisecond)->MinTime(1.0)->ComputeStatistics("min", Min);
BENCHMARK(GetOverview)->Unit(benchmark::kMillisecond)->MinTime(1.0)->ComputeStatistics("min", Min);
BENCHMARK(GetOverviewFloat)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->ComputeStatistics("min", Min);
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0)->ComputeStatistics("min", Min);
BENCHMARK(ReadFrames)->Unit(benchmark::kMillisecond)->MinTime(1.0)->ComputeStatistics("min", Min);
BENCHMARK(ReadPcm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->ComputeStatistics("min", Min);

}  // namespace
