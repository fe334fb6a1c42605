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

#include "tavi_sound.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}
Bytes Chunk(const char* id, const Bytes& data) {
    Bytes c;
    PutId(c, id);
    Put32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) c.push_back(0);
    return c;
}
Bytes List(const char* type, const std::vector<Bytes>& parts, const char* id = "LIST") {
    Bytes data;
    PutId(data, type);
    for (const Bytes& p : parts) data.insert(data.end(), p.begin(), p.end());
    return Chunk(id, data);
}

// 44.1 kHz stereo 16-bit.
Bytes Record() {
    Bytes f;
    Put32(f, 0x00020001);
    Put32(f, 44100);
    Put32(f, 176400);
    Put32(f, 0x00100004);
    return f;
}

// An AVI of one PCM stream of `chunks`, and an index of `offsets` (from the movi type word).
Bytes Avi(const std::vector<Bytes>& chunks, const std::vector<uint32_t>& offsets,
          uint32_t chunkBytes) {
    Bytes strh;
    PutId(strh, "auds");
    strh.resize(20, 0);
    Put32(strh, 1);
    Put32(strh, 44100);
    Put32(strh, 0);
    Put32(strh, 0x7FFFFFFF);
    Put32(strh, 0);
    Put32(strh, 0);
    Put32(strh, 4);
    strh.resize(56, 0);
    Bytes avih(56, 0);
    avih[24] = 1;
    Bytes index;
    for (uint32_t offset : offsets) {
        PutId(index, "00wb");
        Put32(index, 0x10);
        Put32(index, offset);
        Put32(index, chunkBytes);
    }
    Bytes movi;
    PutId(movi, "movi");
    for (const Bytes& c : chunks) movi.insert(movi.end(), c.begin(), c.end());
    return List("AVI ",
                {List("hdrl", {Chunk("avih", avih),
                               List("strl", {Chunk("strh", strh), Chunk("strf", Record())})}),
                 Chunk("LIST", movi), Chunk("idx1", index)},
                "RIFF");
}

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
        Bytes fmt = Record();
        wav = Write("pcm.wav", List("WAVE", {Chunk("fmt ", fmt), Chunk("data", pcm)}, "RIFF"));
        std::vector<Bytes> chunks;
        std::vector<uint32_t> offsets;
        for (size_t at = 0; at < total; at += chunkBytes) {
            offsets.push_back(static_cast<uint32_t>(4 + chunks.size() * (chunkBytes + 8)));
            chunks.push_back(
                Chunk("00wb", Bytes(pcm.begin() + static_cast<long>(at),
                                    pcm.begin() + static_cast<long>(at + chunkBytes))));
        }
        avi = Write("pcm.avi", Avi(chunks, offsets, chunkBytes));
        // 64 KiB named 30,000 times (546 KB), and an honest file of the same size.
        const uint32_t big = 65536;
        bomb = Write("bomb.avi",
                     Avi({Chunk("00wb", Samples(big, 3))}, std::vector<uint32_t>(30000, 4), big));
        chunks.clear();
        offsets.clear();
        for (int i = 0; i < 8; ++i) {
            offsets.push_back(static_cast<uint32_t>(4 + chunks.size() * (big + 8)));
            chunks.push_back(Chunk("00wb", Samples(big, static_cast<uint32_t>(i))));
        }
        honest = Write("honest.avi", Avi(chunks, offsets, big));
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
