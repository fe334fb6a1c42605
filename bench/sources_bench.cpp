// AudioOpenWave and Close of a long 44.1 kHz stereo 16-bit WAVE file, each beside baselines
// measured in the same repetition: one memcpy of its sample bytes into memory already touched
// (the floor of any copy) and a malloc + memcpy into fresh memory (what a plain heap buffer
// costs), neither including a release. The file is as long as one DirectSound buffer can hold
// (DSBSIZE_MAX, about 25 minutes of this format): an hour of it, 635 MB, is refused by
// DirectSound as by its stand-in. It is written twice: in one write, the cheapest page-cache
// layout, and as a user's tool writes it (sox, or 8 KiB writes where sox is missing).
//
// Run with --benchmark_repetitions=5 or more: the ratios are per repetition, and the
// aggregates give their median and min.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/dsound/sound_memory.h"
#include "tavi_sound.h"

namespace {

const uint32_t kRate = 44100;
const uint16_t kChannels = 2;
const uint16_t kBits = 16;
const uint32_t kDataBytes = 0x0FFFFFFFu / 4u * 4u;  // whole frames
const size_t kToolWrite = 8192;
const unsigned kIdleSeconds = 6;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

std::string TempPath() {
    char name[] = "/tmp/tavi_bench_long_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return name;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count, size_t chunk) {
    for (size_t done = 0; done < count;) {
        ssize_t n = write(fd, bytes + done, std::min(chunk, count - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The samples of a written file, read back, for the baselines.
bool ReadSamples(const std::string& path, std::vector<uint8_t>* samples) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> head(4096);
    size_t got = std::fread(head.data(), 1, head.size(), file);
    size_t at = 12;
    bool found = false;
    while (at + 8 <= got) {
        if (std::memcmp(&head[at], "data", 4) == 0) {
            found = true;
            break;
        }
        at += 8 + Get32(&head[at + 4]);
    }
    if (!found || Get32(&head[at + 4]) != kDataBytes) {
        std::fclose(file);
        return false;
    }
    samples->resize(kDataBytes);
    std::fseek(file, static_cast<long>(at + 8), SEEK_SET);
    bool ok = std::fread(samples->data(), 1, kDataBytes, file) == kDataBytes;
    std::fclose(file);
    return ok;
}

struct LongFiles {
    std::string oneWrite;
    std::string tool;
    const char* toolName = "sox";
    std::vector<uint8_t> samples;
    std::vector<uint8_t> touched;

    LongFiles() {
        oneWrite = TempPath();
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
        int fd = open(oneWrite.c_str(), O_WRONLY | O_TRUNC);
        bool ok = fd >= 0 && WriteAll(fd, header, sizeof(header), sizeof(header)) &&
                  WriteAll(fd, samples.data(), samples.size(), samples.size());
        if (fd >= 0) close(fd);
        if (!ok) std::abort();

        tool = TempPath() + ".wav";
        // The rate and channels before -n are the generator's, so that sox does not resample.
        std::string command = "sox -q -r 44100 -c 2 -n -b 16 -e signed-integer '" + tool +
                              "' synth " + std::to_string(kDataBytes / 4) +
                              "s whitenoise 2>/dev/null";
        std::vector<uint8_t> toolSamples;
        if (std::system(command.c_str()) != 0 || !ReadSamples(tool, &toolSamples)) {
            toolName = "8 KiB writes";
            fd = open(tool.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ok = fd >= 0 && WriteAll(fd, header, sizeof(header), sizeof(header)) &&
                 WriteAll(fd, samples.data(), samples.size(), kToolWrite);
            if (fd >= 0) close(fd);
            if (!ok) std::abort();
        }
        touched.assign(kDataBytes, 1);
    }
    ~LongFiles() {
        std::remove(oneWrite.c_str());
        std::remove(tool.c_str());
        std::remove(tool.substr(0, tool.size() - 4).c_str());
    }
};

LongFiles& Files() {
    static LongFiles files;
    return files;
}

// One copy of the sample bytes into memory already touched.
double MemcpyTouchedSeconds() {
    LongFiles& f = Files();
    auto start = Clock::now();
    std::memcpy(f.touched.data(), f.samples.data(), kDataBytes);
    benchmark::DoNotOptimize(f.touched[kDataBytes / 2]);
    return Since(start);
}

// malloc and one copy into the fresh block; the free is not timed.
double MallocMemcpySeconds() {
    LongFiles& f = Files();
    auto start = Clock::now();
    uint8_t* to = static_cast<uint8_t*>(std::malloc(kDataBytes));
    std::memcpy(to, f.samples.data(), kDataBytes);
    benchmark::DoNotOptimize(to[kDataBytes / 2]);
    double took = Since(start);
    std::free(to);
    return took;
}

template <class T>
T Checked(T value, benchmark::State& state) {
    if (value == nullptr) state.SkipWithError("AudioOpenWave failed");
    return value;
}

const char* PathOf(int kind) {
    return kind == 0 ? Files().oneWrite.c_str() : Files().tool.c_str();
}

void SetUpDevice(int kind) {
    setenv("TAVI_AUDIO", "null", 0);  // no sound server needed; the copy is the same
    // The device exists and the file is in the page cache before timing starts.
    WaveObject* warm = AudioOpenWave(0, 0, PathOf(kind));
    if (warm != nullptr) warm->Close(warm);
}

void Report(benchmark::State& state, double figure, double touched, double fresh) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1000.0 * figure / n;
    state.counters["memcpy_touched_ms"] = 1000.0 * touched / n;
    state.counters["malloc_memcpy_ms"] = 1000.0 * fresh / n;
    state.counters["x_memcpy_touched"] = figure / touched;
    state.counters["x_malloc_memcpy"] = figure / fresh;
}

void BM_Memcpy_IntoTouchedMemory(benchmark::State& state) {
    Files();
    for (auto _ : state) state.SetIterationTime(MemcpyTouchedSeconds());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
}

void BM_MallocMemcpy_IntoFreshMemory(benchmark::State& state) {
    Files();
    for (auto _ : state) state.SetIterationTime(MallocMemcpySeconds());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
}

// Arg 0: the file written in one write; 1: written by a tool.
void BM_AudioOpenWave_LongestBuffer(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind == 0 ? "one write" : Files().toolName);
    SetUpDevice(kind);
    double open = 0, touched = 0, fresh = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        WaveObject* wave = Checked(AudioOpenWave(0, 0, PathOf(kind)), state);
        double took = Since(start);
        if (wave == nullptr) return;
        state.SetIterationTime(took);
        state.PauseTiming();
        wave->Close(wave);
        open += took;
        touched += MemcpyTouchedSeconds();  // the baselines, interleaved in the same run
        fresh += MallocMemcpySeconds();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
    Report(state, open, touched, fresh);
}

void BM_WaveClose_LongestBuffer(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kind == 0 ? "one write" : Files().toolName);
    SetUpDevice(kind);
    double closing = 0, touched = 0, fresh = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WaveObject* wave = Checked(AudioOpenWave(0, 0, PathOf(kind)), state);
        if (wave == nullptr) return;
        state.ResumeTiming();
        auto start = Clock::now();
        wave->Close(wave);
        double took = Since(start);
        state.SetIterationTime(took);
        state.PauseTiming();
        closing += took;
        touched += MemcpyTouchedSeconds();
        fresh += MallocMemcpySeconds();
        state.ResumeTiming();
    }
    Report(state, closing, touched, fresh);
}

// The same open after the process has been idle for a while: where the machine is a virtual
// one that hands free memory back to its host (free page reporting hands back free 2 MiB
// blocks after about two seconds), fresh memory then costs a fault on the host too. The
// baseline, a malloc + memcpy into fresh memory, comes after the same pause.
void BM_AudioOpenWave_AfterIdle(benchmark::State& state) {
    SetUpDevice(0);
    double open = 0, touched = 0, fresh = 0;
    for (auto _ : state) {
        state.PauseTiming();
        touched += MemcpyTouchedSeconds();
        sleep(kIdleSeconds);
        fresh += MallocMemcpySeconds();
        sleep(kIdleSeconds);
        state.ResumeTiming();
        auto start = Clock::now();
        WaveObject* wave = Checked(AudioOpenWave(0, 0, PathOf(0)), state);
        double took = Since(start);
        if (wave == nullptr) return;
        state.SetIterationTime(took);
        state.PauseTiming();
        wave->Close(wave);
        open += took;
        state.ResumeTiming();
    }
    Report(state, open, touched, fresh);
}

// The opens above reuse the memory the previous wave's Close has just freed, still whole 2 MiB
// blocks. These take that away, and open the same file with huge pages and without, one after
// the other in each iteration (the first way rotates), each after the same treatment:
//   - after other large frees: unrelated blocks of other sizes are allocated, written and
//     freed, so the free lists hold memory that no wave had;
//   - after a pause: the process sleeps. Where the machine is a virtual one with free page
//     reporting (virtio-balloon, which hands free 2 MiB blocks back to the host some time after
//     they are freed, 2 s here), a longer pause lets what was freed go back to the host;
//   - after its own close: the same way's open and Close just before, so the open reuses
//     memory the host still backs, as on a machine without reporting.
// The baseline, a malloc + memcpy into fresh memory, has the same treatment before it. Where
// the kernel counts what it has reported, reported_mib is what it handed back per iteration.
const size_t kMiB = size_t{1} << 20;

void FreeOtherBlocks() {
    static const size_t kSizes[] = {96 * kMiB, 160 * kMiB, 40 * kMiB, 200 * kMiB};
    void* blocks[sizeof(kSizes) / sizeof(kSizes[0])];
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
        blocks[i] =
            mmap(nullptr, kSizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (blocks[i] == MAP_FAILED) std::abort();
        std::memset(blocks[i], 3, kSizes[i]);
    }
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) munmap(blocks[i], kSizes[i]);
}

// What the kernel has handed back to the host so far, in KiB, or -1 where it does not say.
double ReportedKib() {
    FILE* file = std::fopen("/sys/module/page_reporting/parameters/reported_kib", "r");
    if (file == nullptr) return -1;
    double kib = -1;
    if (std::fscanf(file, "%lf", &kib) != 1) kib = -1;
    std::fclose(file);
    return kib;
}

using tavi::dsound::LargePages;

const LargePages kWays[] = {LargePages::kSmall, LargePages::kSmallPopulated, LargePages::kHuge};
const char* const kWayNames[] = {"small", "populated", "huge"};
const int kWayCount = 3;

double OpenSeconds(LargePages way, benchmark::State& state, double* closeSeconds = nullptr);

// What comes before each open and before the baseline.
struct Treatment {
    enum Kind { kOtherFrees, kPause, kOwnClose };
    Kind kind;
    unsigned pauseMs;
    double reportedKib = 0;
    bool counted = true;

    // `way`: the open's, or null before the baseline.
    void Apply(const LargePages* way, benchmark::State& state) {
        const double before = ReportedKib();
        if (kind == kOtherFrees) {
            FreeOtherBlocks();
        } else if (kind == kPause) {
            usleep(pauseMs * 1000u);
        } else if (way != nullptr) {
            OpenSeconds(*way, state);
        } else {
            MallocMemcpySeconds();
        }
        const double after = ReportedKib();
        if (before < 0 || after < 0) counted = false;
        reportedKib += after - before;
    }
};

// The open made `way`, in seconds, or -1 when it failed; its Close in *closeSeconds.
double OpenSeconds(LargePages way, benchmark::State& state, double* closeSeconds) {
    const LargePages was = tavi::dsound::LargePagesWay();
    tavi::dsound::SetLargePagesWay(way);
    auto start = Clock::now();
    WaveObject* wave = Checked(AudioOpenWave(0, 0, PathOf(0)), state);
    double took = Since(start);
    tavi::dsound::SetLargePagesWay(was);
    if (wave == nullptr) return -1;
    start = Clock::now();
    wave->Close(wave);
    if (closeSeconds != nullptr) *closeSeconds = Since(start);
    return took;
}

// Args: the treatment (Treatment::Kind) and, for a pause, its ms. The iteration's time is the
// open as the library makes it; the counters give each way (small pages, small pages made at
// once, huge pages) in ms and against the baseline, and the Close that follows in ms.
void BM_AudioOpenWave_PagesCompared(benchmark::State& state) {
    SetUpDevice(0);
    Treatment treatment{static_cast<Treatment::Kind>(state.range(0)),
                        static_cast<unsigned>(state.range(1))};
    static const char* const kLabels[] = {"after other large frees", "after a pause",
                                          "after its own close"};
    state.SetLabel(kLabels[treatment.kind]);
    const LargePages library = tavi::dsound::LargePagesWay();
    double ways[kWayCount] = {}, closes[kWayCount] = {}, touched = 0, fresh = 0, libraryOpen = 0;
    int first = 0;
    for (auto _ : state) {
        touched += MemcpyTouchedSeconds();
        treatment.Apply(nullptr, state);
        fresh += MallocMemcpySeconds();
        double took = 0;
        for (int k = 0; k < kWayCount; ++k) {
            const int w = (first + k) % kWayCount;
            treatment.Apply(&kWays[w], state);
            double closing = 0;
            const double seconds = OpenSeconds(kWays[w], state, &closing);
            if (seconds < 0) return;
            ways[w] += seconds;
            closes[w] += closing;
            if (kWays[w] == library) took = seconds;
        }
        first = (first + 1) % kWayCount;
        libraryOpen += took;
        state.SetIterationTime(took);
    }
    const double n = static_cast<double>(state.iterations());
    Report(state, libraryOpen, touched, fresh);
    for (int w = 0; w < kWayCount; ++w) {
        state.counters[std::string(kWayNames[w]) + "_ms"] = 1000.0 * ways[w] / n;
        state.counters[std::string(kWayNames[w]) + "_x_malloc_memcpy"] = ways[w] / fresh;
        state.counters[std::string(kWayNames[w]) + "_close_ms"] = 1000.0 * closes[w] / n;
    }
    state.counters["reported_mib"] =
        treatment.counted ? treatment.reportedKib / 1024.0 / ((1.0 + kWayCount) * n) : -1;
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Memcpy_IntoTouchedMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_MallocMemcpy_IntoFreshMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_AudioOpenWave_LongestBuffer)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_AudioOpenWave_AfterIdle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_AudioOpenWave_PagesCompared)
    ->Args({0, 0})
    ->Args({1, 500})
    ->Args({1, 6000})
    ->Args({2, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_WaveClose_LongestBuffer)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ComputeStatistics("min", Min);

}  // namespace
