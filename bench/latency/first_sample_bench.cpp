// The time from a play call to the first sample at a PulseAudio sink: the library's PlayRange on
// its pulse output beside paplay of the same click (its process start included), measured in the
// same run from a recording of the sink's monitor; and, given the tavi tool, how late after its
// --to a `tavi play` is heard to stop, beside a baseline tavi (an older build) when one is given,
// the two taking turns. Run by run_first_sample_bench.sh against a private daemon with a null
// sink (PULSE_SERVER set).
//   tavi_first_sample_bench [CLICKS [TAVI [BASELINE_TAVI]]]
// Prints, for each, the median and the minimum over CLICKS clicks (10 by default), in ms.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavi_sound.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kClickFrames = kRate / 50;  // 20 ms
// A chunk of the recording: its arrival time is known to within this.
constexpr uint32_t kChunkFrames = kRate / 1000;
constexpr int kLoud = 4000;

uint64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// A 1 kHz square wave at half scale, loud from its first sample.
std::vector<int16_t> Click() {
    std::vector<int16_t> samples(2 * kClickFrames);
    for (uint32_t i = 0; i < kClickFrames; ++i)
        samples[2 * i] = samples[2 * i + 1] = (i / 24) % 2 == 0 ? 16000 : -16000;
    return samples;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(kRate);
    put32(kRate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(bytes);
    std::fwrite(samples.data(), 2, samples.size(), f);
    return std::fclose(f) == 0;
}

// Reads the default sink's monitor in 1 ms chunks and notes when a loud chunk follows quiet.
class Recorder {
  public:
    bool Start() {
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = kRate;
        spec.channels = 2;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kChunkFrames * 4;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        int error = 0;
        // The monitor of the server's default sink.
        simple_ = pa_simple_new(nullptr, "first sample bench", PA_STREAM_RECORD,
                                "@DEFAULT_MONITOR@", "monitor", &spec, nullptr, &attr, &error);
        if (simple_ == nullptr) {
            std::fprintf(stderr, "cannot record the monitor: %s\n", pa_strerror(error));
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        stop_ = true;
        thread_.join();
        pa_simple_free(simple_);
    }

    // The arrival of the first loud chunk after `since`, or 0 when none came within `waitMs`.
    uint64_t OnsetAfter(uint64_t since, long waitMs) {
        const uint64_t until = since + static_cast<uint64_t>(waitMs) * 1000000u;
        while (NowNs() < until) {
            const uint64_t onset = onset_.load();
            if (onset > since) return onset;
            SleepMs(1);
        }
        return 0;
    }

    uint64_t Runs() const { return runs_.load(); }
    // When the last run of sound that has ended began.
    uint64_t LastRunOnset() const { return lastRunOnset_.load(); }
    // The length of the last run of sound that has ended, to within a chunk.
    double LastRunMs() const { return lastRunFrames_.load() * 1000.0 / kRate; }

  private:
    void Run() {
        int16_t chunk[kChunkFrames * 2];
        bool quiet = true;
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(simple_, chunk, sizeof(chunk), &error) < 0) return;
            const uint64_t at = NowNs();
            bool loud = false;
            for (int16_t s : chunk) loud = loud || std::abs(s) > kLoud;
            if (loud && quiet) {
                onset_.store(at);
                runFrames_ = 0;
                quietFrames_ = 0;
            }
            if (loud) {
                runFrames_ += kChunkFrames + quietFrames_;
                quietFrames_ = 0;
            } else if (runFrames_ != 0) {
                quietFrames_ += kChunkFrames;
                // A run ends after 20 ms without sound; its length counts to its last loud chunk.
                if (quietFrames_ >= kRate / 50) {
                    lastRunFrames_.store(runFrames_);
                    lastRunOnset_.store(onset_.load());
                    runs_.fetch_add(1);
                    runFrames_ = 0;
                }
            }
            quiet = !loud;
        }
    }

    pa_simple* simple_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> onset_{0};
    uint64_t runFrames_ = 0;    // the reader's: the run of sound under way
    uint64_t quietFrames_ = 0;  // the reader's: quiet since its last loud chunk
    std::atomic<uint64_t> runs_{0};
    std::atomic<uint64_t> lastRunFrames_{0};
    std::atomic<uint64_t> lastRunOnset_{0};
};

struct Figures {
    double median = 0;
    double min = 0;
    int missed = 0;
};

Figures Summarise(std::vector<double> ms, int missed) {
    Figures f;
    f.missed = missed;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.min = ms.front();
    f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    return f;
}

// One click after a quiet pause: the time from `play` to its first sample at the monitor.
template <typename Play>
Figures Measure(Recorder& recorder, int clicks, Play play) {
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < clicks; ++i) {
        SleepMs(300);
        const uint64_t t0 = NowNs();
        if (!play()) {
            ++missed;
            continue;
        }
        const uint64_t onset = recorder.OnsetAfter(t0, 3000);
        if (onset == 0)
            ++missed;
        else
            ms.push_back((onset - t0) / 1e6);
    }
    return Summarise(ms, missed);
}

// One `tavi play --from 0 --to 300ms` of a long tone: how much longer than 300 ms it is heard,
// in ms; false when its sound was not recorded.
bool StopLateness(Recorder& recorder, const char* tavi, const std::string& tone, double* ms) {
    SleepMs(200);
    const uint64_t runs = recorder.Runs();
    const uint64_t t0 = NowNs();
    pid_t pid = fork();
    if (pid == 0) {
        execl(tavi, tavi, "play", tone.c_str(), "-q", "--from", "0", "--to", "300ms",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    SleepMs(100);
    // Only the run that began after the start counts (not a late click of before).
    if (pid < 0 || status != 0 || recorder.Runs() == runs || recorder.LastRunOnset() < t0)
        return false;
    *ms = recorder.LastRunMs() - 300;
    return true;
}

void Print(const char* what, const Figures& f) {
    std::printf("%-44s median %6.1f ms   min %6.1f ms%s\n", what, f.median, f.min,
                f.missed ? "   (some clicks never arrived)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::vector<int16_t> samples = Click();
    char dir[] = "/tmp/tavi-first-sample-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    const std::string wav = std::string(dir) + "/click.wav";
    if (!WriteWav(wav, samples)) return 2;

    Recorder recorder;
    if (!recorder.Start()) return 2;
    // A fresh null sink plays a new stream only after its first block of up to 2 s; a reader
    // with a short latency shortens the blocks after it.
    SleepMs(3000);

    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 2;
    format.wf.nSamplesPerSec = kRate;
    format.wf.nAvgBytesPerSec = kRate * 4;
    format.wf.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    WaveObject* wave = AudioLoadWave(0, 0, &format, kClickFrames * 4, samples.data());
    static int window;
    if (wave == nullptr || wave->Attach(wave, reinterpret_cast<TaviWindow>(&window)) != nullptr) {
        std::fprintf(stderr, "no wave on the pulse output\n");
        return 2;
    }
    // The library's first click, on an output that has just opened, then ones on an output that
    // has been open for a while (the usual case).
    const Figures first = Measure(recorder, 1, [&] { return wave->PlayRange(wave, 0, 20) == 0; });
    const Figures library =
        Measure(recorder, clicks, [&] { return wave->PlayRange(wave, 0, 20) == 0; });
    wave->Close(wave);

    const Figures paplay = Measure(recorder, clicks, [&] {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("paplay", "paplay", wav.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Reaped once the click has arrived: the measure ends at the first sample.
        std::thread([pid] {
            int status;
            waitpid(pid, &status, 0);
        }).detach();
        return pid > 0;
    });
    // tavi play --from 0 --to 300ms of a long tone: how much longer than 300 ms it is heard.
    Figures late, baselineLate;
    const char* tavi = argc > 2 ? argv[2] : nullptr;
    const char* baseline = argc > 3 ? argv[3] : nullptr;
    const std::string tone = std::string(dir) + "/tone.wav";
    if (tavi != nullptr) {
        std::vector<int16_t> long_(2 * kRate);
        for (uint32_t i = 0; i < kRate; ++i)
            long_[2 * i] = long_[2 * i + 1] = (i / 24) % 2 == 0 ? 16000 : -16000;
        if (!WriteWav(tone, long_)) return 2;
        std::vector<double> ms, baselineMs;
        int missed = 0, baselineMissed = 0;
        for (int i = 0; i < clicks; ++i) {
            double one;
            if (StopLateness(recorder, tavi, tone, &one))
                ms.push_back(one);
            else
                ++missed;
            if (baseline == nullptr) continue;
            if (StopLateness(recorder, baseline, tone, &one))
                baselineMs.push_back(one);
            else
                ++baselineMissed;
        }
        late = Summarise(ms, missed);
        baselineLate = Summarise(baselineMs, baselineMissed);
        std::remove(tone.c_str());
    }
    SleepMs(500);
    recorder.Stop();
    std::remove(wav.c_str());
    rmdir(dir);

    std::printf("first sample after the play call, %d clicks, at a null sink's monitor:\n", clicks);
    Print("tavi_sound PlayRange, first click of the output", first);
    Print("tavi_sound PlayRange, output already open", library);
    Print("paplay (baseline, its process start included)", paplay);
    if (tavi != nullptr) Print("tavi play --to 300ms: heard past its --to by", late);
    if (baseline != nullptr) Print("the same, baseline tavi (no stop taken back)", baselineLate);
    return first.missed + library.missed + paplay.missed + late.missed + baselineLate.missed == 0
               ? 0
               : 1;
}
