// AudioOpenWave of a long 44.1 kHz stereo 16-bit WAVE file, beside one memcpy of its sample
// bytes into fresh memory in the same run: the file is read in place, so opening should cost
// little more than that one copy. The file is as long as one DirectSound buffer can hold
// (DSBSIZE_MAX, about 25 minutes of this format): an hour of it, 635 MB, is refused by
// DirectSound as by its stand-in.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavi_sound.h"

namespace {

const uint32_t kRate = 44100;
const uint16_t kChannels = 2;
const uint16_t kBits = 16;
const uint32_t kDataBytes = 0x0FFFFFFFu / 4u * 4u;  // whole frames

void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

// The file, written once per run in /tmp and removed at exit, and its samples kept in memory
// for the baseline.
struct LongFile {
    std::string path;
    std::vector<uint8_t> samples;

    LongFile() {
        char name[] = "/tmp/tavi_bench_long_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        uint8_t header[44];
        std::memcpy(header, "RIFF", 4);
        Put32(header + 4, 36 + kDataBytes);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        Put32(header + 16, 16);
        Put16(header + 20, 1);
        Put16(header + 22, kChannels);
        Put32(header + 24, kRate);
        Put32(header + 28, kRate * kChannels * kBits / 8);
        Put16(header + 32, static_cast<uint16_t>(kChannels * kBits / 8));
        Put16(header + 34, kBits);
        std::memcpy(header + 36, "data", 4);
        Put32(header + 40, kDataBytes);
        samples.resize(kDataBytes);
        uint32_t x = 12345;
        for (uint32_t i = 0; i < kDataBytes; i += 4) {  // noise, so nothing is all zero pages
            x = x * 1664525u + 1013904223u;
            std::memcpy(&samples[i], &x, 4);
        }
        bool ok = write(fd, header, sizeof(header)) == static_cast<ssize_t>(sizeof(header));
        for (size_t done = 0; ok && done < samples.size();) {
            ssize_t n = write(fd, samples.data() + done, samples.size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
        close(fd);
        if (!ok) std::abort();
    }
    ~LongFile() { std::remove(path.c_str()); }
};

LongFile& File() {
    static LongFile file;
    return file;
}

// One copy of the sample bytes into freshly allocated memory, as a new sound buffer receives
// them.
double OneMemcpySeconds() {
    const std::vector<uint8_t>& samples = File().samples;
    auto start = std::chrono::steady_clock::now();
    uint8_t* to = static_cast<uint8_t*>(std::malloc(samples.size()));
    std::memcpy(to, samples.data(), samples.size());
    benchmark::DoNotOptimize(to[samples.size() / 2]);
    std::free(to);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MemcpyOfTheData(benchmark::State& state) {
    File();
    for (auto _ : state) state.SetIterationTime(OneMemcpySeconds());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
}
BENCHMARK(BM_MemcpyOfTheData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AudioOpenWaveOfTheLongestBuffer(benchmark::State& state) {
    const std::string& path = File().path;
    setenv("TAVI_AUDIO", "null", 0);  // no sound server needed; the copy is the same
    // The device exists before timing starts, as in a host after its first call.
    WaveObject* warm = AudioOpenWave(0, 0, path.c_str());
    if (warm == nullptr) {
        state.SkipWithError("AudioOpenWave failed");
        return;
    }
    warm->Close(warm);

    double openSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (wave == nullptr) {
            state.SkipWithError("AudioOpenWave failed");
            return;
        }
        state.SetIterationTime(took);
        state.PauseTiming();
        wave->Close(wave);
        openSeconds += took;
        copySeconds += OneMemcpySeconds();  // the baseline, interleaved in the same run
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
    state.counters["memcpy_ms"] = 1000.0 * copySeconds / static_cast<double>(state.iterations());
    state.counters["times_one_memcpy"] = openSeconds / copySeconds;
}
BENCHMARK(BM_AudioOpenWaveOfTheLongestBuffer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
