// The mixer's cost, CPU per second of audio, for a few mixes of voices: the current mixer (one
// resampling per bus of voices that share a rate) beside the mixer as it was (baseline_mixer.h:
// 16 taps, one resampling per voice) and a plain copy of the same samples. Each iteration is
// one second of audio, so the CPU time per iteration is the CPU time per audio second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "baseline_mixer.h"
#include "platform/posix/dsound/volume_pan.h"
#include "resampler_peers.h"
#include "platform/posix/output/mixer.h"

namespace {

constexpr uint32_t kPeriod = 480;  // 10 ms at 48 kHz

// A mix: how many voices and the rate of each.
struct Mix {
    const char* name;
    int voices;
    uint32_t (*rate)(int voice);
};

const Mix kMixes[] = {
    {"one voice at 44.1 kHz", 1, [](int) { return 44100u; }},
    {"64 voices at 44.1 kHz", 64, [](int) { return 44100u; }},
    {"64 voices, 16 each at 11.025, 22.05, 44.1 and 48 kHz", 64,
     [](int i) {
         const uint32_t rates[] = {11025, 22050, 44100, 48000};
         return rates[i % 4];
     }},
    // The worst case for the buses: no two voices share one.
    {"64 voices, each at a rate of its own (22 to 47 kHz)", 64,
     [](int i) { return 22050u + 397u * static_cast<uint32_t>(i); }},
    {"one voice at 96 kHz", 1, [](int) { return 96000u; }},
    {"one voice at 192 kHz", 1, [](int) { return 192000u; }},
    // High rates with no exact table, or with one that is not a whole multiple.
    {"one voice at 176.4 kHz", 1, [](int) { return 176400u; }},
    {"one voice at 100 kHz", 1, [](int) { return 100000u; }},
    {"one voice at 199.999 kHz", 1, [](int) { return 199999u; }},
};

std::vector<uint8_t> Noise(uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        seed = seed * 1664525u + 1013904223u;
        int16_t v = static_cast<int16_t>(seed >> 18);  // about -8192..8191: 64 of them fit
        std::memcpy(&bytes[i], &v, 2);
    }
    return bytes;
}

// One second of 16-bit stereo noise per voice, looping, each with its own volume and pan.
template <typename Core>
struct Voices {
    explicit Voices(const Mix& mix) : count(mix.voices), cores(new Core[mix.voices]) {
        for (int i = 0; i < count; ++i) {
            const uint32_t rate = mix.rate(i);
            samples.push_back(Noise(rate, 7u + i));
            Core& core = cores[i];
            core.data = samples.back().data();
            core.sizeBytes = static_cast<uint32_t>(samples.back().size());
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
        }
    }
    int count;
    std::unique_ptr<Core[]> cores;
    std::vector<std::vector<uint8_t>> samples;
};

void Report(benchmark::State& state, int voices) {
    // CPU time per voice and audio second.
    state.counters["per_voice"] = benchmark::Counter(
        voices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(kMixes[state.range(0)].name);
}

void BM_Mixer(benchmark::State& state) {
    const Mix& mix = kMixes[state.range(0)];
    Voices<tavi::output::BufferCore> voices(mix);
    tavi::output::Mixer* mixer = new tavi::output::Mixer;
    for (int i = 0; i < voices.count; ++i) {
        // Made on the host's thread when a buffer gets its rate, as the DirectSound stand-in does.
        tavi::output::KernelsFor(mix.rate(i), tavi::output::kDeviceRate);
        mixer->Attach(&voices.cores[i]);
    }
    std::vector<float> out(kPeriod * 2);
    for (auto _ : state) {
        for (uint32_t done = 0; done < 48000; done += kPeriod) mixer->Render(out.data(), kPeriod);
        benchmark::DoNotOptimize(out.data());
    }
    for (int i = 0; i < voices.count; ++i) mixer->Detach(&voices.cores[i]);
    mixer->Release();
    Report(state, mix.voices);
}

// The same voices through the mixer's kernels as they were.
void BM_MixerBaseline(benchmark::State& state) {
    namespace baseline = tavi::bench::baseline;
    const Mix& mix = kMixes[state.range(0)];
    Voices<baseline::BufferCore> voices(mix);
    std::vector<baseline::BufferCore*> list;
    for (int i = 0; i < voices.count; ++i) {
        baseline::KernelsFor(mix.rate(i), baseline::kDeviceRate);
        list.push_back(&voices.cores[i]);
    }
    std::vector<float> out(kPeriod * 2);
    uint64_t rendered = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < 48000; done += kPeriod) {
            baseline::Render(list.data(), voices.count, out.data(), kPeriod, rendered);
            rendered += kPeriod;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, mix.voices);
}

// A plain copy of the same second of samples of every voice.
void BM_PlainCopy(benchmark::State& state) {
    const Mix& mix = kMixes[state.range(0)];
    Voices<tavi::output::BufferCore> voices(mix);
    size_t longest = 0;
    for (const auto& s : voices.samples) longest = std::max(longest, s.size());
    std::vector<uint8_t> out(longest);
    for (auto _ : state) {
        for (const auto& s : voices.samples) {
            benchmark::DoNotOptimize(s.data());
            std::memcpy(out.data(), s.data(), s.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    Report(state, mix.voices);
}

// One voice of the same mixes' first rate through a peer kept across periods: its samples
// converted to float, resampled to 48 kHz a period at a time (a peer holds what it needs).
void BM_Peer(benchmark::State& state) {
    if (state.range(1) >= static_cast<int64_t>(tavi::bench::Peers().size())) {
        state.SkipWithError("that peer is not built");
        return;
    }
    const tavi::bench::PeerInfo& peer = tavi::bench::Peers()[state.range(1)];
    const Mix& mix = kMixes[state.range(0)];
    const uint32_t rate = mix.rate(0);
    const std::vector<uint8_t> bytes = Noise(rate, 7u);
    tavi::bench::PeerStream stream(peer.peer, 2, rate);
    std::vector<float> in(2 * rate), out(2 * 4096);
    for (auto _ : state) {
        for (uint32_t done = 0; done < 48000; done += kPeriod) {
            // The source frames that a period takes, as the mixer's position moves.
            const uint32_t from = static_cast<uint32_t>(uint64_t{done} * rate / 48000);
            const uint32_t to = static_cast<uint32_t>(uint64_t{done + kPeriod} * rate / 48000);
            for (uint32_t i = 2 * from; i < 2 * to; ++i) {
                int16_t s;
                std::memcpy(&s, &bytes[2 * i], 2);
                in[i] = s * (1.0f / 32768.0f);
            }
            stream.Process(&in[2 * from], to - from, out.data(), out.size() / 2);
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, 1);
    state.SetLabel(std::string(peer.name) + ", " + mix.name);
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

constexpr int kMixCount = sizeof(kMixes) / sizeof(kMixes[0]);

BENCHMARK(BM_PlainCopy)
    ->DenseRange(0, kMixCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_MixerBaseline)
    ->DenseRange(0, kMixCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_Mixer)
    ->DenseRange(0, kMixCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);
// One voice at 44.1, 96 and 192 kHz.
BENCHMARK(BM_Peer)
    ->ArgsProduct({{0, 4, 5}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Min);

}  // namespace
