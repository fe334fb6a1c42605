// The baseline mixer (baseline_mixer.h): the code as it stood, in a namespace of its own.
#include "baseline_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavi::bench::baseline {
namespace resampler {
namespace {

// Cut-off as a fraction of the lower Nyquist frequency: a little below it, so that the
// transition band of a short kernel sits mostly above the audio band's top.
constexpr double kCutoff = 0.90;
constexpr double kKaiserBeta = 6.5;
// Downsampling ratios that have their own table; a ratio uses the first one at or above it.
constexpr double kRatios[] = {1.0, 1.25, 1.5, 1.75, 2.0, 100000.0 / 48000.0};
constexpr int kBanks = sizeof(kRatios) / sizeof(kRatios[0]);

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

alignas(64) float tables[kBanks][kPhases * kTaps];
std::once_flag tablesOnce[kBanks];

void BuildTable(int b) {
    const double pi = 3.14159265358979323846;
    const double half = kTaps / 2.0;
    const double i0Beta = BesselI0(kKaiserBeta);
    float* table = tables[b];
    double fc = kCutoff / kRatios[b];
    // Rows p and kPhases-1-p (0 < p < kPhases-1) have fractions f and 1-f, so their taps are
    // the same values in reverse order: half of the windows and sines are computed.
    static_assert(kPhases % 2 == 0, "the rows pair up");
    double raw[kPhases / 2][kTaps];
    for (uint32_t p = 0; p < kPhases; ++p) {
        double row[kTaps];
        const uint32_t mirror = kPhases - 1 - p;
        if (p >= kPhases / 2 && p != kPhases - 1) {
            for (int j = 0; j < kTaps; ++j) row[j] = raw[mirror][kTaps - 1 - j];
        } else {
            double frac = (p + 0.5) / kPhases;
            if (p == 0) frac = 0.0;  // an integral position reproduces its sample exactly
            for (int j = 0; j < kTaps; ++j) {
                double t = (j - kTapsBefore) - frac;  // distance from the output instant
                double x = t / half;
                double window = std::fabs(x) >= 1.0
                                    ? 0.0
                                    : BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / i0Beta;
                double arg = pi * fc * t;
                double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
                row[j] = fc * sinc * window;
            }
            if (p < kPhases / 2)
                for (int j = 0; j < kTaps; ++j) raw[p][j] = row[j];
        }
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) sum += row[j];
        // Unity gain at DC for every phase: no level ripple with the fraction.
        for (int j = 0; j < kTaps; ++j) table[p * kTaps + j] = static_cast<float>(row[j] / sum);
    }
}

}  // namespace

KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate) {
    double ratio = static_cast<double>(frequency) / deviceRate;
    int b = 0;
    while (b < kBanks - 1 && kRatios[b] < ratio - 1e-9) ++b;
    std::call_once(tablesOnce[b], BuildTable, b);
    return KernelBank{tables[b]};
}
}  // namespace resampler

KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate) {
    return resampler::KernelsFor(frequency, deviceRate);
}

constexpr uint32_t kFadeFrames = kDeviceRate / 1000;

struct Outcome {
    bool ended = false;
    uint64_t endOut = 0;
};

namespace {

// The template parameter `Bits` of the decoding code below is a PCM width, or kFloatBits for
// 32-bit IEEE float samples.
constexpr int kFloatBits = -32;

constexpr int SampleBytes(int bits) {
    return (bits < 0 ? -bits : bits) / 8;
}

// Float samples are mixed as they are, beyond full scale too (the output clips as it does a
// loud sum of integer voices); NaN is silence, and magnitudes past 2^15 (+90 dBFS, beyond any
// real sound) are held there, so that no sample can make the mix infinite or NaN.
constexpr float kFloatLimit = 32768.0f;

template <int Bits>
inline float ReadSample(const uint8_t* p) {
    if constexpr (Bits == kFloatBits) {
        float s;
        std::memcpy(&s, p, 4);
        if (!(s == s)) return 0.0f;
        return s > kFloatLimit ? kFloatLimit : (s < -kFloatLimit ? -kFloatLimit : s);
    } else if constexpr (Bits == 8) {
        return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    } else if constexpr (Bits == 16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return s * (1.0f / 32768.0f);
    } else if constexpr (Bits == 24) {
        int32_t s = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                         (uint32_t(p[2]) << 24)) >>
                    8;
        return static_cast<float>(s) * (1.0f / 8388608.0f);
    } else {
        int32_t s;
        std::memcpy(&s, p, 4);
        return static_cast<float>(s) * (1.0f / 2147483648.0f);
    }
}

// Decodes the frames that follow the window, keeping the window's own: past the end of a
// one-shot buffer, silence.
template <int Bits, int Channels>
void Decode(Voice& v, const BufferCore& b) {
    const uint32_t keep = v.histEnd - v.histStart;
    std::memmove(v.hist[0], v.hist[0] + v.histStart, keep * sizeof(float));
    if (Channels == 2) std::memmove(v.hist[1], v.hist[1] + v.histStart, keep * sizeof(float));
    v.histStart = 0;
    v.histEnd = keep;
    constexpr uint32_t kFrameBytes = Channels * SampleBytes(Bits);
    while (v.histEnd < kHistory) {
        if (v.fetch >= b.frames) {
            if (v.looping && b.frames != 0) {
                v.fetch = 0;
            } else {
                for (uint32_t i = v.histEnd; i < kHistory; ++i) {
                    v.hist[0][i] = 0.0f;
                    v.hist[1][i] = 0.0f;
                }
                v.histEnd = kHistory;
                v.fetch = b.frames;
                break;
            }
        }
        const uint32_t n = std::min(kHistory - v.histEnd, b.frames - v.fetch);
        const uint8_t* p = b.data + static_cast<size_t>(v.fetch) * kFrameBytes;
        float* left = v.hist[0] + v.histEnd;
        float* right = v.hist[1] + v.histEnd;
        for (uint32_t i = 0; i < n; ++i) {
            left[i] = ReadSample<Bits>(p + i * kFrameBytes);
            if (Channels == 2) right[i] = ReadSample<Bits>(p + i * kFrameBytes + SampleBytes(Bits));
        }
        v.histEnd += n;
        v.fetch += n;
    }
}

typedef void (*DecodeFunction)(Voice&, const BufferCore&);

DecodeFunction DecodeFor(const BufferCore& b) {
    const bool stereo = b.channels == 2;
    if (b.floatSamples) return stereo ? &Decode<kFloatBits, 2> : &Decode<kFloatBits, 1>;
    switch (b.bitsPerSample) {
        case 8:
            return stereo ? &Decode<8, 2> : &Decode<8, 1>;
        case 16:
            return stereo ? &Decode<16, 2> : &Decode<16, 1>;
        case 24:
            return stereo ? &Decode<24, 2> : &Decode<24, 1>;
        default:
            return stereo ? &Decode<32, 2> : &Decode<32, 1>;
    }
}

// Four lanes at a time (SSE on x86, NEON on ARM): the taps' sums do not wait on each other.
typedef float Lanes __attribute__((vector_size(16)));

// The hot path is always inlined into its entry points, so that an entry point built for a
// wider instruction set (below) compiles all of it that way.
#define TAVI_HOT __attribute__((always_inline)) inline

TAVI_HOT Lanes Load(const float* p) {
    Lanes x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}

// A frame's result leaves the loop as four partial sums, left = q[0] + q[1] and right =
// q[2] + q[3]: the last additions happen later, many frames at a time, off the loop's chain.
TAVI_HOT Lanes Partial(const float* k, const float* x) {
    static_assert(kTaps == 16, "four lanes times four");
    return (Load(k) * Load(x) + Load(k + 4) * Load(x + 4)) +
           (Load(k + 8) * Load(x + 8) + Load(k + 12) * Load(x + 12));
}

TAVI_HOT Lanes MonoPartial(const float* k, const float* x) {
    Lanes a = Partial(k, x);
    return __builtin_shufflevector(a, a, 0, 1, 0, 1) + __builtin_shufflevector(a, a, 2, 3, 2, 3);
}

// Both channels with one pass over the kernel.
TAVI_HOT Lanes StereoPartial(const float* k, const float* l, const float* r) {
    const Lanes k0 = Load(k), k1 = Load(k + 4), k2 = Load(k + 8), k3 = Load(k + 12);
    Lanes a = k0 * Load(l) + k1 * Load(l + 4) + (k2 * Load(l + 8) + k3 * Load(l + 12));
    Lanes b = k0 * Load(r) + k1 * Load(r + 4) + (k2 * Load(r + 8) + k3 * Load(r + 12));
    return __builtin_shufflevector(a, b, 0, 1, 4, 5) + __builtin_shufflevector(a, b, 2, 3, 6, 7);
}

constexpr uint32_t kChunk = 256;

struct Position {
    uint32_t start;
    uint32_t centre;
    bool alive;
};

// Moves a voice on by `advance` frames one at a time, for the rare cases: a new block to
// decode, the end of the buffer, the end tail. Out of line and by value, so that the loop
// keeps its position in registers.
template <int Bits, int Channels>
__attribute__((noinline)) Position StepSlowly(Voice& v, const BufferCore& b, uint32_t advance,
                                              Position at, uint64_t outFrame, Outcome* outcome) {
    for (uint32_t step = 0; step < advance; ++step) {
        if (++at.start + kTaps > v.histEnd) {
            v.histStart = at.start;
            Decode<Bits, Channels>(v, b);
            at.start = v.histStart;
        }
        if (++at.centre >= b.frames || !v.counting) {
            if (v.counting && v.looping) {
                at.centre = 0;
            } else if (v.counting) {
                // Heard to the end: the rest of the kernel's window rings out as the tail.
                v.counting = false;
                v.tail = kTapsBefore + 1;
                outcome->ended = true;
                outcome->endOut = outFrame;
            } else if (v.fadeLeft == 0 && v.tail != 0 && --v.tail == 0) {
                at.alive = false;
            }
        }
    }
    return at;
}

// How far a voice's window (and its centre with it) can move on before one of the rare cases.
TAVI_HOT uint32_t Room(const Voice& v, const BufferCore& b, uint32_t start, uint32_t centre) {
    const uint32_t startLimit = v.histEnd - kTaps;
    const uint32_t centreLimit = v.counting ? b.frames - 1 : 0;
    const uint32_t byStart = start < startLimit ? startLimit - start : 0;
    const uint32_t byCentre = centre < centreLimit ? centreLimit - centre : 0;
    return std::min(byStart, byCentre);
}

// Resamples up to `frames` frames of a voice into `left` and `right`, without gains; fewer when
// the voice falls silent. The voice's position lives in registers for the loop.
template <int Bits, int Channels, bool Exact, bool Upsampling>
TAVI_HOT uint32_t ResampleLoop(Voice& v, const BufferCore& b, KernelBank bank, uint32_t frequency,
                               Lanes* partial, uint32_t frames, uint64_t outStart,
                               Outcome* outcome) {
    uint32_t phase = v.phase;
    uint32_t start = v.histStart;
    // The common step moves the window and the centre together: only the window is counted
    // in the loop, the centre is the window plus this (modulo 2^32).
    uint32_t offset = v.centre - start;
    // Up to this, a step needs none of the rare cases.
    uint32_t limit = start + Room(v, b, start, v.centre);
    bool alive = true;
    uint32_t i = 0;
    while (i < frames && alive) {
        const float* l = &v.hist[0][start];
        const float* r = &v.hist[Channels == 2 ? 1 : 0][start];
        if (Exact) {
            // At the device's own rate every output frame is a source frame: copied as it is.
            partial[i] = Lanes{l[kTapsBefore], 0.0f, r[kTapsBefore], 0.0f};
        } else {
            const float* k = KernelRow(bank, phase, kDeviceRate);
            partial[i] = Channels == 2 ? StereoPartial(k, l, r) : MonoPartial(k, l);
        }
        ++i;
        // Whole frames to move on (0 to 3). At or below the device rate it is 0 or 1, found
        // with a compare instead of a division on the loop's critical path.
        uint32_t advance;
        if (Exact) {
            advance = 1;
        } else if (Upsampling) {
            // Masked, not branched on: a step of 0 comes irregularly, and mispredicts.
            phase += frequency;
            advance = phase >= kDeviceRate ? 1u : 0u;
            phase -= kDeviceRate & (0u - advance);
        } else {
            phase += frequency;
            advance = phase / kDeviceRate;
            phase -= advance * kDeviceRate;
        }
        if (start + advance <= limit) {
            start += advance;
            continue;
        }
        Position at = StepSlowly<Bits, Channels>(
            v, b, advance, Position{start, start + offset, true}, outStart + i, outcome);
        start = at.start;
        offset = at.centre - start;
        alive = at.alive;
        limit = start + Room(v, b, start, at.centre);
    }
    v.phase = phase;
    v.histStart = start;
    v.centre = start + offset;
    if (!alive) v.active = false;
    return i;
}

template <int Bits, int Channels>
TAVI_HOT uint32_t Resample(Voice& v, const BufferCore& b, KernelBank bank, uint32_t frequency,
                           Lanes* partial, uint32_t frames, uint64_t outStart, Outcome* outcome) {
    if (frequency == kDeviceRate && v.phase == 0)
        return ResampleLoop<Bits, Channels, true, true>(v, b, bank, frequency, partial, frames,
                                                        outStart, outcome);
    if (frequency <= kDeviceRate)
        return ResampleLoop<Bits, Channels, false, true>(v, b, bank, frequency, partial, frames,
                                                         outStart, outcome);
    return ResampleLoop<Bits, Channels, false, false>(v, b, bank, frequency, partial, frames,
                                                      outStart, outcome);
}

// One voice over one period: resampled a chunk at a time, then scaled and added in.
template <int Bits, int Channels>
TAVI_HOT void MixBody(Voice& v, const BufferCore& b, KernelBank bank, uint32_t frequency,
                      float* out, uint32_t frames, uint64_t outStart, float targetLeft,
                      float targetRight, Outcome* outcome) {
    // A change of volume or pan glides over the period instead of stepping.
    const float stepLeft = (targetLeft - v.gainLeft) / frames;
    const float stepRight = (targetRight - v.gainRight) / frames;
    float gainLeft = v.gainLeft;
    float gainRight = v.gainRight;
    Lanes partial[kChunk];
    for (uint32_t done = 0; done < frames && v.active;) {
        uint32_t want = std::min(kChunk, frames - done);
        const bool fading = v.fadeLeft != 0;
        if (fading) want = std::min(want, v.fadeLeft);
        uint32_t got = Resample<Bits, Channels>(v, b, bank, frequency, partial, want,
                                                outStart + done, outcome);
        float* o = out + 2 * done;
        // Each frame's gain from its index, not from the one before: no chain between frames.
        const float baseLeft = gainLeft, baseRight = gainRight;
        if (fading) {
            for (uint32_t i = 0; i < got; ++i) {
                const float step = static_cast<float>(i + 1);
                const float fade = static_cast<float>(v.fadeLeft - i) * (1.0f / kFadeFrames);
                o[2 * i] += (partial[i][0] + partial[i][1]) * (baseLeft + stepLeft * step) * fade;
                o[2 * i + 1] +=
                    (partial[i][2] + partial[i][3]) * (baseRight + stepRight * step) * fade;
            }
            v.fadeLeft -= got;
            if (v.fadeLeft == 0) v.active = false;
        } else {
            for (uint32_t i = 0; i < got; ++i) {
                const float step = static_cast<float>(i + 1);
                o[2 * i] += (partial[i][0] + partial[i][1]) * (baseLeft + stepLeft * step);
                o[2 * i + 1] += (partial[i][2] + partial[i][3]) * (baseRight + stepRight * step);
            }
        }
        gainLeft = baseLeft + stepLeft * static_cast<float>(got);
        gainRight = baseRight + stepRight * static_cast<float>(got);
        done += got;
    }
    v.gainLeft = targetLeft;
    v.gainRight = targetRight;
}

template <int Bits, int Channels>
void MixFrames(Voice& v, const BufferCore& b, KernelBank bank, uint32_t frequency, float* out,
               uint32_t frames, uint64_t outStart, float targetLeft, float targetRight,
               Outcome* outcome) {
    MixBody<Bits, Channels>(v, b, bank, frequency, out, frames, outStart, targetLeft, targetRight,
                            outcome);
}

// The library is built for baseline x86; where the processor has them, the same code built
// for AVX2 and FMA (unaligned loads folded into the arithmetic, fused multiply-adds) runs
// about a quarter faster (bench/mixer_bench.cpp). The results differ only in float rounding.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_MIX_AVX2 1
template <int Bits, int Channels>
__attribute__((target("avx2,fma"))) void MixFramesAvx2(Voice& v, const BufferCore& b,
                                                       KernelBank bank, uint32_t frequency,
                                                       float* out, uint32_t frames,
                                                       uint64_t outStart, float targetLeft,
                                                       float targetRight, Outcome* outcome) {
    MixBody<Bits, Channels>(v, b, bank, frequency, out, frames, outStart, targetLeft, targetRight,
                            outcome);
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}
#endif

typedef void (*MixFunction)(Voice&, const BufferCore&, KernelBank, uint32_t, float*, uint32_t,
                            uint64_t, float, float, Outcome*);

template <int Bits, int Channels>
MixFunction MixOf() {
#ifdef TAVI_MIX_AVX2
    if (HasAvx2()) return &MixFramesAvx2<Bits, Channels>;
#endif
    return &MixFrames<Bits, Channels>;
}

MixFunction MixFor(const BufferCore& b) {
    const bool stereo = b.channels == 2;
    if (b.floatSamples) return stereo ? MixOf<kFloatBits, 2>() : MixOf<kFloatBits, 1>();
    switch (b.bitsPerSample) {
        case 8:
            return stereo ? MixOf<8, 2>() : MixOf<8, 1>();
        case 16:
            return stereo ? MixOf<16, 2>() : MixOf<16, 1>();
        case 24:
            return stereo ? MixOf<24, 2>() : MixOf<24, 1>();
        default:
            return stereo ? MixOf<32, 2>() : MixOf<32, 1>();
    }
}

}  // namespace

void StartVoice(Voice& v, const BufferCore& b, uint32_t frame, bool looping) {
    v.active = true;
    v.counting = true;
    v.looping = looping;
    v.centre = frame;
    v.fetch = frame;
    v.phase = 0;
    v.tail = 0;
    v.fadeLeft = 0;
    // Nothing before the start is heard: the window opens on silence.
    for (int i = 0; i < kTapsBefore; ++i) v.hist[0][i] = v.hist[1][i] = 0.0f;
    v.histStart = 0;
    v.histEnd = kTapsBefore;
    DecodeFor(b)(v, b);
}

void MixVoiceFrames(Voice& v, const BufferCore& b, uint32_t frequency, float* out, uint32_t frames,
                    uint64_t outStart, float targetLeft, float targetRight, Outcome* outcome) {
    MixFor(b)(v, b, KernelsFor(frequency, kDeviceRate), frequency, out, frames, outStart,
              targetLeft, targetRight, outcome);
}

bool MixVoice(BufferCore* b, float* out, uint32_t frames, uint64_t outStart) {
    Voice& v = b->voice;
    VoiceControl& c = b->control;
    uint32_t gen, frequency;
    float targetLeft, targetRight;
    {
        std::lock_guard<std::mutex> guard(b->mutex);
        if (c.gen != v.appliedGen) {
            v.appliedGen = c.gen;
            if (c.playing && b->frames != 0) {
                StartVoice(v, *b, std::min(c.positionBytes / b->blockAlign, b->frames - 1),
                           c.looping);
                v.gainLeft = c.gainLeft;
                v.gainRight = c.gainRight;
                c.segmentStartOut = outStart;
                c.consumedFrame = v.centre;
                c.consumedAtOut = outStart;
                c.consumedFrequency = c.frequency;
            } else if (v.active && v.counting) {
                v.counting = false;
                v.fadeLeft = kFadeFrames;
            }
        }
        if (!v.active) return false;
        if (v.counting) v.looping = c.looping;
        gen = c.gen;
        frequency = c.frequency;
        targetLeft = c.gainLeft;
        targetRight = c.gainRight;
    }

    Outcome outcome;
    MixVoiceFrames(v, *b, frequency, out, frames, outStart, targetLeft, targetRight, &outcome);
    const bool ended = outcome.ended;
    const uint64_t endOut = outcome.endOut;

    std::lock_guard<std::mutex> guard(b->mutex);
    if (c.gen != gen) return true;  // the host moved or stopped it meanwhile: its state wins
    if (ended) {
        c.playing = false;
        c.ended = true;
        c.endOut = endOut;
        c.positionBytes = 0;
        c.consumedFrame = b->frames;
    } else if (v.counting) {
        c.consumedFrame = v.centre;
    }
    c.consumedAtOut = outStart + frames;
    c.consumedFrequency = frequency;
    return true;
}

void Render(BufferCore* const* voices, int count, float* out, uint32_t frames, uint64_t outStart) {
    std::memset(out, 0, sizeof(float) * 2 * frames);
    for (int i = 0; i < count; ++i) MixVoice(voices[i], out, frames, outStart);
}

}  // namespace tavi::bench::baseline
