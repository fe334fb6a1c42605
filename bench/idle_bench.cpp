// What idle waves cost: 64 waves on the null output that play nothing, attached (each with its
// 125 ms service tick) against the same 64 waves not attached, and no waves at all. The figure
// is the process's CPU time per second of wall time, while the benchmark itself sleeps.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "tavi_sound.h"

namespace {

constexpr int kWaves = 64;
constexpr long kSliceMs = 500;

uint64_t Ns(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

std::vector<WaveObject*> MakeWaves(int count) {
    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 1;
    format.wf.nSamplesPerSec = 22050;
    format.wf.nAvgBytesPerSec = 44100;
    format.wf.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    std::vector<int16_t> samples(22050);
    std::vector<WaveObject*> waves;
    for (int i = 0; i < count; ++i) {
        WaveObject* wave = AudioLoadWave(0, 0, &format, 44100, samples.data());
        if (wave != nullptr) waves.push_back(wave);
    }
    return waves;
}

// state.range(0): the number of waves; state.range(1): 1 when they are attached.
void BM_IdleWaves(benchmark::State& state) {
    tavi::testing::UseAudioDriver("null");
    std::vector<WaveObject*> waves = MakeWaves(static_cast<int>(state.range(0)));
    static int window;
    if (state.range(1) != 0) {
        for (WaveObject* wave : waves) wave->Attach(wave, reinterpret_cast<TaviWindow>(&window));
    }
    SleepMs(200);  // the output has started and settled
    uint64_t cpu = 0, wall = 0;
    for (auto _ : state) {
        const uint64_t cpu0 = Ns(CLOCK_PROCESS_CPUTIME_ID), wall0 = Ns(CLOCK_MONOTONIC);
        SleepMs(kSliceMs);
        cpu += Ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        wall += Ns(CLOCK_MONOTONIC) - wall0;
    }
    state.counters["cpu_ms_per_s"] = 1000.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    for (WaveObject* wave : waves) wave->Close(wave);
    tavi::testing::UseAudioDriver(nullptr);
}

BENCHMARK(BM_IdleWaves)
    ->ArgNames({"waves", "attached"})
    ->Args({0, 0})
    ->Args({kWaves, 0})
    ->Args({kWaves, 1})
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
