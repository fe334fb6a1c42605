// The first AudioLoadWave of a process on the null output, against a later one in the same
// process: each iteration starts this binary afresh (child.h) and reads both times
// from it. Arg 0: a 48 kHz sound, played at the device's rate; 1: a 44.1 kHz one, which needs
// the resampler's table for its rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "tavi_sound.h"

namespace tavi::bench {

namespace {

using Clock = std::chrono::steady_clock;

double LoadSeconds(uint32_t rate) {
    const uint32_t frames = rate / 10;
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37);
    PCMWAVEFORMAT format = {{1, 2, rate, rate * 4, 4}, 16};
    auto start = Clock::now();
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size() * 2), samples.data());
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (wave == nullptr) return -1;
    wave->Close(wave);
    return took;
}

}  // namespace

int FirstCallChild(const char* kind) {
    setenv("TAVI_AUDIO", "null", 1);
    uint32_t rate = std::strcmp(kind, "1") == 0 ? 44100 : 48000;
    double first = LoadSeconds(rate);
    double later = LoadSeconds(rate);
    std::printf("%.9f %.9f\n", first, later);
    return first < 0 || later < 0 ? 1 : 0;
}

namespace {

void BM_FirstAudioLoadWave_NullOutput(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind == 0 ? "48 kHz sound" : "44.1 kHz sound");
    double firsts = 0, laters = 0;
    for (auto _ : state) {
        double first = 0, later = 0;
        std::string printed;
        if (!RunSelf("first-call:" + std::to_string(kind), &printed) ||
            std::sscanf(printed.c_str(), "%lf %lf", &first, &later) != 2) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(first);
        firsts += first;
        laters += later;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = 1000.0 * firsts / n;
    state.counters["later_ms"] = 1000.0 * laters / n;
    state.counters["x_later"] = firsts / laters;
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_FirstAudioLoadWave_NullOutput)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5)
    ->ComputeStatistics("min", Min);

}  // namespace
}  // namespace tavi::bench
