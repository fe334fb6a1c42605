// What listeners compare resamplers by, recomputed for this library from what it plays: float
// tones played through DirectSound buffers to the capture output (in a child process, as a
// host would play them), each analysed with a Kaiser-windowed FFT of 65536 frames; beside the
// same figures of the mixer as it was (baseline_mixer.h), rendered offline in the same run.
// Each figure is a benchmark's counter `dB`; the time of these runs means nothing.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "baseline_mixer.h"
#include "child.h"
#include "resampler_peers.h"
#include "platform/output/capture_file.h"
#include "platform/output/mixer_spectrum.h"
#include "platform/posix/dsound/dsound_api.h"

namespace tavi::bench {
namespace {

constexpr size_t kFftFrames = 65536;
constexpr size_t kSkipFrames = 4800;  // the onset, and the kernel's window filling
constexpr double kToneSeconds = 1.6;
const double kMinus1dBFS = std::pow(10.0, -1.0 / 20);

enum class Figure {
    kThdPlusNoise,  // of the tone, in dB
    kLevel,         // of the tone against its source, in dB
    kLeft           // everything left of a tone that cannot be played, against it, in dB
};

struct Row {
    const char* name;
    uint32_t rate;
    double hz;
    double amplitude;
    Figure figure;
};

const Row kRows[] = {
    {"THD+N of 1 kHz at -1 dBFS, 44.1 kHz", 44100, 1000, kMinus1dBFS, Figure::kThdPlusNoise},
    {"THD+N of 1 kHz at -1 dBFS, 22.05 kHz", 22050, 1000, kMinus1dBFS, Figure::kThdPlusNoise},
    {"THD+N of 1 kHz at -1 dBFS, 8 kHz", 8000, 1000, kMinus1dBFS, Figure::kThdPlusNoise},
    {"level at 20 kHz, 44.1 kHz", 44100, 20000, 0.5, Figure::kLevel},
    {"level at 20 kHz, 96 kHz", 96000, 20000, 0.5, Figure::kLevel},
    {"level at 20 kHz, the 48 -> 44.1 ratio (52245 Hz)", 52245, 20000, 0.5, Figure::kLevel},
    {"25 kHz in a 96 kHz source", 96000, 25000, 0.5, Figure::kLeft},
    {"30 kHz in a 96 kHz source", 96000, 30000, 0.5, Figure::kLeft},
    {"25 kHz in a 192 kHz source", 192000, 25000, 0.5, Figure::kLeft},
    {"30 kHz in a 192 kHz source", 192000, 30000, 0.5, Figure::kLeft},
    {"40 kHz in a 192 kHz source", 192000, 40000, 0.5, Figure::kLeft},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

std::vector<float> Tone(const Row& row, double seconds) {
    std::vector<float> samples(static_cast<size_t>(row.rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<float>(row.amplitude * std::sin(2 * spectrum::kPi * row.hz * i / row.rate));
    return samples;
}

double Measure(const Row& row, const std::vector<float>& stereo, size_t start) {
    if (stereo.size() < 2 * (start + kFftFrames)) return NAN;
    const spectrum::Spectrum s(stereo, 0, start, kFftFrames, 48000);
    switch (row.figure) {
        case Figure::kThdPlusNoise:
            return s.ThdPlusNoiseDb(row.hz);
        case Figure::kLevel:
            return spectrum::Db(s.Amplitude(row.hz) / row.amplitude);
        case Figure::kLeft:
            return spectrum::Db(std::sqrt(s.Power(0, kFftFrames / 2 + 1)) / row.amplitude);
    }
    return NAN;
}

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// The capture file's samples (32-bit float stereo, as the capture output writes it).
std::vector<float> ReadCapture(const std::string& path) {
    return capture::ReadFloatData(path);
}

// The starts of the sounds in a capture: runs of sound apart by at least 50 ms of silence.
std::vector<size_t> Onsets(const std::vector<float>& stereo) {
    std::vector<size_t> onsets;
    size_t quiet = 2400;
    for (size_t i = 0; i < stereo.size() / 2; ++i) {
        if (stereo[2 * i] != 0.0f || stereo[2 * i + 1] != 0.0f) {
            if (quiet >= 2400) onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// Each row's figure as this library plays it, through the capture output; NAN where a row
// could not be measured.
const std::vector<double>& CapturedFigures() {
    static const std::vector<double> figures = [] {
        std::vector<double> result(kRowCount, NAN);
        const std::string path =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tavi_quality_" +
            std::to_string(getpid()) + ".wav";
        // The child chooses its output from TAVI_AUDIO, once, as a host does.
        const char* before = std::getenv("TAVI_AUDIO");
        const std::string saved = before != nullptr ? before : "";
        setenv("TAVI_AUDIO", ("capture:" + path).c_str(), 1);
        std::string printed;
        const bool ran = RunSelf("quality-capture", &printed);
        if (before != nullptr)
            setenv("TAVI_AUDIO", saved.c_str(), 1);
        else
            unsetenv("TAVI_AUDIO");
        const std::vector<float> capture = ReadCapture(path);
        std::remove(path.c_str());
        const std::vector<size_t> onsets = Onsets(capture);
        if (!ran || onsets.size() != static_cast<size_t>(kRowCount)) {
            std::fprintf(stderr, "quality capture: %s, %zu sounds found of %d\n",
                         ran ? "played" : "failed", onsets.size(), kRowCount);
            return result;
        }
        for (int i = 0; i < kRowCount; ++i)
            result[i] = Measure(kRows[i], capture, onsets[i] + kSkipFrames);
        return result;
    }();
    return figures;
}

// The same row through the mixer as it was: a looping second of the tone, rendered offline.
double BaselineFigure(const Row& row) {
    namespace baseline = tavi::bench::baseline;
    std::vector<float> samples = Tone(row, 1.0);
    baseline::BufferCore core;
    core.data = reinterpret_cast<uint8_t*>(samples.data());
    core.sizeBytes = static_cast<uint32_t>(samples.size() * 4);
    core.frames = static_cast<uint32_t>(samples.size());
    core.channels = 1;
    core.bitsPerSample = 32;
    core.floatSamples = true;
    core.blockAlign = 4;
    core.control.playing = true;
    core.control.looping = true;
    core.control.gen = 1;
    core.control.frequency = row.rate;
    baseline::BufferCore* voices[] = {&core};
    std::vector<float> out(2 * (kSkipFrames + kFftFrames + 480));
    for (size_t at = 0; at + 480 <= out.size() / 2; at += 480)
        baseline::Render(voices, 1, &out[2 * at], 480, at);
    return Measure(row, out, kSkipFrames);
}

// The same row through a peer, with the tone whole (it is not looped).
double PeerFigure(const Row& row, Peer peer) {
    const std::vector<float> mono = Resample(peer, Tone(row, kToneSeconds), 1, row.rate);
    std::vector<float> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    return Measure(row, stereo, kSkipFrames);
}

// Implementations: 0 this library, 1 the mixer as it was, 2.. the peers that are built.
void BM_ResamplerQuality(benchmark::State& state) {
    const Row& row = kRows[state.range(0)];
    const int64_t which = state.range(1);
    if (which >= 2 + static_cast<int64_t>(Peers().size())) {
        state.SkipWithError("that peer is not built");
        return;
    }
    double figure = NAN;
    for (auto _ : state) {
        if (which == 0)
            figure = CapturedFigures()[state.range(0)];
        else if (which == 1)
            figure = BaselineFigure(row);
        else
            figure = PeerFigure(row, Peers()[which - 2].peer);
    }
    state.counters["dB"] = figure;
    const std::string by = which == 0   ? "this library (capture)"
                           : which == 1 ? "the mixer as it was"
                                        : Peers()[which - 2].name;
    state.SetLabel(std::string(row.name) + ", " + by);
}

BENCHMARK(BM_ResamplerQuality)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kRowCount - 1, 1), {0, 1, 2, 3, 4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Plays every row's tone, one after another with silence between, to the output that
// TAVI_AUDIO names (the parent's capture file).
int QualityCaptureChild(const char*) {
    IDirectSound* ds = nullptr;
    if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK) return 1;
    int status = 0;
    for (const Row& row : kRows) {
        const std::vector<float> samples = Tone(row, kToneSeconds);
        WAVEFORMATEX format;
        std::memset(&format, 0, sizeof(format));
        format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format.nChannels = 1;
        format.nSamplesPerSec = row.rate;
        format.wBitsPerSample = 32;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = row.rate * 4;
        DSBUFFERDESC desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(DSBUFFERDESC1);
        desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY;
        desc.dwBufferBytes = static_cast<DWORD>(samples.size() * 4);
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* buffer = nullptr;
        if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK) {
            status = 1;
            break;
        }
        LPVOID a1, a2;
        DWORD b1, b2;
        if (buffer->Lock(0, desc.dwBufferBytes, &a1, &b1, &a2, &b2, 0) == DS_OK) {
            std::memcpy(a1, samples.data(), b1);
            buffer->Unlock(a1, b1, a2, b2);
        }
        buffer->Play(0, 0, 0);
        for (int waited = 0; waited < 10000; waited += 10) {
            DWORD playing = 0;
            buffer->GetStatus(&playing);
            if (!(playing & DSBSTATUS_PLAYING)) break;
            SleepMs(10);
        }
        SleepMs(150);  // silence between the sounds, past the end's ring
        buffer->Release();
    }
    ds->Release();
    return status;
}

}  // namespace tavi::bench
