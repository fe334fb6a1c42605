// AudioOpenWave of a file whose view stays whole whatever another process does to it (mapped
// under a read lease, or read), beside the plain shared mapping it replaced (which a truncation
// turns into SIGBUS), both in each iteration, the first of the two alternating: 400 MiB of PCM
// and 20 minutes of IMA ADPCM, which the open decodes, and the PCM file while another
// descriptor holds it open for writing (no lease then: the safe view is a read). The counters
// give each way in ms and their ratio; the iteration's time is the safe way's.
//
// Run with --benchmark_repetitions=5 or more and read the median of x_plain_mapping.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/base/read_only_file.h"
#include "tavi_sound.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavi::platform::FileViews;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct ViewFiles {
    std::string pcm;
    std::string adpcm;

    ViewFiles() {
        char dir[] = "/tmp/tavi_bench_view_XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        pcm = std::string(dir) + "/pcm.wav";
        adpcm = std::string(dir) + "/ima.wav";
        // 400 MiB of 16-bit stereo noise at 44100 Hz, in one write.
        const uint32_t dataBytes = 400u << 20;
        std::vector<uint8_t> image(44 + size_t{dataBytes});
        const uint8_t header[44] = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                    2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,
                                    0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
        std::memcpy(image.data(), header, sizeof(header));
        Put32(image.data() + 4, 36 + dataBytes);
        Put32(image.data() + 40, dataBytes);
        uint32_t x = 99;
        for (size_t i = 44; i < image.size(); i += 4) {
            x = x * 1664525u + 1013904223u;
            std::memcpy(&image[i], &x, 4);
        }
        FILE* out = std::fopen(pcm.c_str(), "wb");
        if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size())
            std::abort();
        std::fclose(out);
        std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "'sine=frequency=440:sample_rate=44100' -t 1200 -ac 2 "
            "-c:a adpcm_ima_wav '" +
            adpcm + "'";
        if (std::system(command.c_str()) != 0) adpcm.clear();
    }
    ~ViewFiles() {
        std::remove(pcm.c_str());
        if (!adpcm.empty()) std::remove(adpcm.c_str());
        std::string dir = pcm.substr(0, pcm.rfind('/'));
        rmdir(dir.c_str());
    }
};

ViewFiles& Files() {
    static ViewFiles files;
    return files;
}

// One open made `way` and its Close; the open's seconds, or -1 when it failed.
double OpenSeconds(const std::string& path, FileViews way) {
    tavi::platform::SetFileViewWay(way);
    auto start = Clock::now();
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    const double took = Since(start);
    tavi::platform::SetFileViewWay(FileViews::kSafe);
    if (wave == nullptr) return -1;
    wave->Close(wave);
    return took;
}

// Arg 0: the PCM file; 1: the IMA ADPCM file; 2: the PCM file, open for writing elsewhere.
void BM_AudioOpenWave_SafeViewBesidePlainMapping(benchmark::State& state) {
    static const char* const kLabels[] = {"400 MiB PCM", "20 min IMA ADPCM",
                                          "400 MiB PCM, open for writing elsewhere"};
    const std::string& path = state.range(0) == 1 ? Files().adpcm : Files().pcm;
    state.SetLabel(kLabels[state.range(0)]);
    const int writer = state.range(0) == 2 ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{writer};
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not write the file");
        return;
    }
    setenv("TAVI_AUDIO", "null", 0);
    // The device exists and the file is in the page cache before timing starts.
    if (OpenSeconds(path, FileViews::kSafe) < 0) {
        state.SkipWithError("AudioOpenWave failed");
        return;
    }
    double safe = 0, plain = 0;
    bool safeFirst = true;
    for (auto _ : state) {
        double s = 0, p = 0;
        if (safeFirst) {
            s = OpenSeconds(path, FileViews::kSafe);
            p = OpenSeconds(path, FileViews::kPlainMapping);
        } else {
            p = OpenSeconds(path, FileViews::kPlainMapping);
            s = OpenSeconds(path, FileViews::kSafe);
        }
        if (s < 0 || p < 0) {
            state.SkipWithError("AudioOpenWave failed");
            return;
        }
        safeFirst = !safeFirst;
        safe += s;
        plain += p;
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["safe_ms"] = 1000.0 * safe / n;
    state.counters["plain_mapping_ms"] = 1000.0 * plain / n;
    state.counters["x_plain_mapping"] = safe / plain;
}

BENCHMARK(BM_AudioOpenWave_SafeViewBesidePlainMapping)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
