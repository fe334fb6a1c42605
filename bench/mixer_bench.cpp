// The mixer's cost: 64 playing 44.1 kHz 16-bit stereo buffers resampled to 48 kHz stereo,
// against a plain copy of the same samples and against mixing them without resampling. Each
// iteration is one second of audio, so the CPU time per iteration is the CPU time per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/posix/dsound/volume_pan.h"
#include "platform/posix/output/mixer.h"

namespace {

using tavi::output::BufferCore;
using tavi::output::Mixer;

constexpr int kVoices = 64;
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kPeriod = 480;  // 10 ms at 48 kHz

std::vector<uint8_t> Noise(uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> bytes(frames * 4);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        seed = seed * 1664525u + 1013904223u;
        int16_t v = static_cast<int16_t>(seed >> 18);  // about -8192..8191: 64 of them fit
        std::memcpy(&bytes[i], &v, 2);
    }
    return bytes;
}

struct Voices {
    explicit Voices(uint32_t rate) : mixer(new Mixer) {
        // Made on the host's thread when a buffer gets its rate, as the DirectSound stand-in does.
        tavi::output::KernelsFor(rate, tavi::output::kDeviceRate);
        for (int i = 0; i < kVoices; ++i) {
            samples[i] = Noise(rate, 7u + i);
            BufferCore& core = cores[i];
            core.data = samples[i].data();
            core.sizeBytes = static_cast<uint32_t>(samples[i].size());
            core.frames = rate;
            core.channels = 2;
            core.bitsPerSample = 16;
            core.blockAlign = 4;
            core.control.playing = true;
            core.control.looping = true;
            core.control.gen = 1;
            core.control.frequency = rate;
            tavi::dsound::GainsFor(-300, (i % 9 - 4) * 1000, &core.control.gainLeft,
                                   &core.control.gainRight);
            mixer->Attach(&core);
        }
    }
    ~Voices() {
        for (BufferCore& core : cores) mixer->Detach(&core);
        mixer->Release();
    }
    Mixer* mixer;
    BufferCore cores[kVoices];
    std::vector<uint8_t> samples[kVoices];
};

void RenderOneSecond(Mixer* mixer, float* out) {
    for (uint32_t done = 0; done < 48000; done += kPeriod) mixer->Render(out, kPeriod);
}

void BM_Mix64Resampled(benchmark::State& state) {
    Voices voices(kSourceRate);
    std::vector<float> out(kPeriod * 2);
    for (auto _ : state) {
        RenderOneSecond(voices.mixer, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["per_voice_us"] = benchmark::Counter(
        kVoices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same voices at the device's own rate: converted and mixed, not resampled.
void BM_Mix64AtDeviceRate(benchmark::State& state) {
    Voices voices(48000);
    std::vector<float> out(kPeriod * 2);
    for (auto _ : state) {
        RenderOneSecond(voices.mixer, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// The baseline: a plain copy of the same second of samples of all 64 buffers.
void BM_PlainCopy64(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < kVoices; ++i) samples.push_back(Noise(kSourceRate, 7u + i));
    std::vector<uint8_t> out(kSourceRate * 4);
    for (auto _ : state) {
        for (const auto& s : samples) {
            benchmark::DoNotOptimize(s.data());
            std::memcpy(out.data(), s.data(), s.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_PlainCopy64)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Mix64AtDeviceRate)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Mix64Resampled)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

}  // namespace
