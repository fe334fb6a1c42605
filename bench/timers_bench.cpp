// The cost of many attached idle waves, each with its 125 ms service timer, on the null output:
// the process's CPU time over a second of wall time with the waves attached, against the same
// waves loaded but not attached (the mixer's and the output's own cost), in the same process.
// Each repetition is a process of its own (child.h), with nothing else of the run in it.
// The waves are attached over one tick period, so that their ticks are spread over it as in a
// host that attaches them as it goes. Then one of them gets a 500 ms delayed start: how late
// after its time it starts, against the 125 ms tick.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "tavi_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTickMs = 125.0;
constexpr int kMeasureMs = 1000;

double ProcessCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// Share of one core the process used over kMeasureMs while this thread sleeps.
double CoreShare() {
    double cpu = ProcessCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (ProcessCpuSeconds() - cpu) / wall;
}

TaviWindow Window() {
    return reinterpret_cast<TaviWindow>(static_cast<uintptr_t>(0x7A51));
}

}  // namespace

namespace tavi::bench {

// One measurement in a process of its own, on the null output: prints the share of a core with
// the waves loaded, with them attached, and how late the delayed start began, in ms.
int IdleWavesChild(const char* arg) {
    const int count = std::atoi(arg);
    if (count <= 0) return 2;
    setenv("TAVI_AUDIO", "null", 1);
    // A tenth of a second of 48 kHz 16-bit stereo each.
    std::vector<int16_t> samples(4800 * 2, 0);
    PCMWAVEFORMAT format = {{1, 2, 48000, 48000 * 4, 4}, 16};
    std::vector<WaveObject*> waves;
    for (int i = 0; i < count; ++i) {
        WaveObject* wave = AudioLoadWave(0, 0, &format, 4800 * 4, samples.data());
        if (wave == nullptr) return 1;
        waves.push_back(wave);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double loaded = CoreShare();
    // Attached in 25 groups, 5 ms apart: ticks spread over the period.
    const int groups = 25;
    for (int g = 0; g < groups; ++g) {
        for (int i = g * count / groups; i < (g + 1) * count / groups; ++i) {
            if (waves[i]->Attach(waves[i], Window()) != nullptr) return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double attached = CoreShare();

    WaveObject* late = waves[count / 2];
    auto asked = Clock::now();
    if (late->PlayRange(late, -500, 100) != nullptr) return 1;
    WaveInfo info = {};
    do {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        late->GetInfo(late, &info);
    } while (info.playing == 0 && Clock::now() - asked < std::chrono::seconds(3));
    const double lateMs =
        std::chrono::duration<double, std::milli>(Clock::now() - asked).count() - 500.0;
    for (WaveObject* wave : waves) wave->Close(wave);
    std::printf("%.6f %.6f %.3f\n", loaded, attached, lateMs);
    return info.playing != 0 ? 0 : 1;
}

}  // namespace tavi::bench

namespace {

void BM_IdleAttachedWaves(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double attachedShare = 0, loadedShare = 0, lateMs = 0;
    for (auto _ : state) {
        std::string printed;
        double loaded = 0, attached = 0, late = 0;
        if (!tavi::bench::RunSelf("idle-waves:" + std::to_string(count), &printed) ||
            std::sscanf(printed.c_str(), "%lf %lf %lf", &loaded, &attached, &late) != 3) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(attached);
        loadedShare += loaded;
        attachedShare += attached;
        lateMs += late;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["core_pct_attached"] = 100.0 * attachedShare / n;
    state.counters["core_pct_loaded"] = 100.0 * loadedShare / n;
    state.counters["timer_core_pct"] = 100.0 * (attachedShare - loadedShare) / n;
    state.counters["start_late_ms"] = lateMs / n;
    state.counters["late_x_tick"] = lateMs / n / kTickMs;
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// The iteration's "time" is the share of a core (seconds of CPU per second).
BENCHMARK(BM_IdleAttachedWaves)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);

}  // namespace
