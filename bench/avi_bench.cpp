// AudioOpenWave of AVIs beside baselines in the same repetition: ten minutes of 44.1 kHz stereo
// PCM as an AVI of 4 KiB chunks (as ffmpeg writes them), read a chunk at a time by the stream's
// samples, against the same PCM as a WAVE file; and an index that names one chunk 30,000 times
// against an honest file of the same size. Run with --benchmark_repetitions=5 or more.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avifile/avi_image.h"
#include "tavi_sound.h"

namespace {

using tavi::test::Bytes;
using tavi::test::Chunk;
using Clock = std::chrono::steady_clock;

Bytes Samples(size_t bytes, uint32_t seed) {
    Bytes s(bytes);
    for (uint8_t& b : s) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return s;
}

std::string Write(const char* name, const Bytes& bytes) {
    const std::string path = "/tmp/tavi_bench_avi_" + std::to_string(getpid()) + "_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
    return path;
}

struct Files {
    std::string wav, avi, bomb, honest;
    Files() {
        const uint32_t chunkBytes = 4096;
        const size_t total = size_t{176400} * 600 / chunkBytes * chunkBytes;  // ten minutes
        const Bytes pcm = Samples(total, 7);
        const Bytes record = tavi::test::PcmRecord(2, 44100, 16);
        wav =
            Write("pcm.wav", tavi::test::Riff("WAVE", {Chunk("fmt ", record), Chunk("data", pcm)}));
        std::vector<Bytes> chunks;
        std::vector<uint32_t> offsets;
        for (size_t at = 0; at < total; at += chunkBytes) {
            offsets.push_back(static_cast<uint32_t>(4 + chunks.size() * (chunkBytes + 8)));
            chunks.push_back(
                Chunk("00wb", Bytes(pcm.begin() + static_cast<long>(at),
                                    pcm.begin() + static_cast<long>(at + chunkBytes))));
        }
        avi = Write("pcm.avi",
                    tavi::test::PcmAvi(record, chunks, tavi::test::Entries(offsets, chunkBytes)));
        // 64 KiB named 30,000 times (546 KB), and an honest file of about the same size.
        const tavi::test::IndexBomb pair = tavi::test::MakeIndexBomb(record, 65536, 30000);
        bomb = Write("bomb.avi", pair.bomb);
        honest = Write("honest.avi", pair.honest);
    }
    ~Files() {
        for (const std::string* p : {&wav, &avi, &bomb, &honest}) std::remove(p->c_str());
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

double OpenSeconds(const std::string& path, benchmark::State& state) {
    const auto start = Clock::now();
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (wave == nullptr) {
        state.SkipWithError("AudioOpenWave failed");
        return 0;
    }
    wave->Close(wave);
    return took;
}

// Arg 0: the PCM AVI against the same PCM as a WAVE file; 1: the index bomb against the honest
// file of its size.
void BM_AudioOpenWave_Avi(benchmark::State& state) {
    setenv("TAVI_AUDIO", "null", 0);
    Files& files = TheFiles();
    const bool bomb = state.range(0) == 1;
    const std::string& path = bomb ? files.bomb : files.avi;
    const std::string& baseline = bomb ? files.honest : files.wav;
    state.SetLabel(bomb ? "index bomb / honest AVI of its size" : "PCM AVI / the same as WAV");
    OpenSeconds(path, state);  // the device made, the files in the page cache
    OpenSeconds(baseline, state);
    double figure = 0;
    double base = 0;
    for (auto _ : state) {
        const double took = OpenSeconds(path, state);
        base += OpenSeconds(baseline, state);
        figure += took;
        state.SetIterationTime(took);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1000.0 * figure / n;
    state.counters["baseline_ms"] = 1000.0 * base / n;
    state.counters["x_baseline"] = figure / base;
}

}  // namespace

BENCHMARK(BM_AudioOpenWave_Avi)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
