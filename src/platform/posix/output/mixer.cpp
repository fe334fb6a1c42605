// The software mixer: per-voice resampling, DirectSound's volume and pan, and the cursor
// book-keeping that lets a host see what is being heard.
#include "platform/posix/output/mixer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/posix/base/clock.h"

namespace tavi::output {
namespace {

// A stopped voice fades out over 1 ms instead of cutting off mid-wave (a click).
constexpr uint32_t kFadeFrames = kDeviceRate / 1000;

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

struct Outcome {
    bool ended = false;
    uint64_t endOut = 0;
};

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

// Starts a voice at `frame`: nothing before the start is heard, so the window holds silence
// there and the kernel turns the onset into a band-limited step.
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

}  // namespace

Mixer::Mixer() {
    voices_.reserve(64);
    // The kernel tables are made when a buffer first needs them, on the host's thread that
    // creates it or sets its rate (KernelsFor), not here: most sounds play at the device rate.
}

Mixer::~Mixer() = default;

void Mixer::AddRef() {
    refs_.fetch_add(1, std::memory_order_relaxed);
}

void Mixer::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SetStream(nullptr);
        delete this;
    }
}

void Mixer::Attach(BufferCore* buffer) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    voices_.push_back(buffer);
}

void Mixer::Detach(BufferCore* buffer) {
    // Waits for a period being mixed: afterwards the mixer never touches the buffer again.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    voices_.erase(std::remove(voices_.begin(), voices_.end(), buffer), voices_.end());
}

uint64_t Mixer::Heard() {
    uint64_t rendered = Rendered();
    std::lock_guard<std::mutex> guard(streamMutex_);
    if (stream_ == nullptr) return rendered;
    return std::min(stream_->Heard(), rendered);
}

void Mixer::SetStream(Stream* stream) {
    Stream* old;
    {
        std::lock_guard<std::mutex> guard(streamMutex_);
        old = stream_;
        stream_ = stream;
    }
    if (old != nullptr) {
        old->Close();
        delete old;
    }
}

bool Mixer::HasStream() {
    std::lock_guard<std::mutex> guard(streamMutex_);
    return stream_ != nullptr;
}

void Mixer::UseOutput(Driver* driver, const DeviceEntry& device) {
    std::lock_guard<std::mutex> guard(outputMutex_);
    driver_ = driver;
    device_ = device;
}

bool Mixer::EnsureStream(bool* closed) {
    std::lock_guard<std::mutex> guard(outputMutex_);
    if (closed != nullptr) *closed = closed_;
    if (closed_ || driver_ == nullptr) return false;
    bool have;
    {
        std::lock_guard<std::mutex> streamGuard(streamMutex_);
        if (stream_ != nullptr && stream_->Alive()) return true;
        have = stream_ != nullptr;
    }
    Stream* fresh = driver_->Open(device_, this);
    if (fresh == nullptr) {
        // The stream that is gone still keeps time until the real output is back.
        if (have) return true;
        if (!driver_->Scripted()) fresh = OpenClockedStream(this, nullptr, true);
        if (fresh == nullptr) return false;
    }
    SetStream(fresh);
    return true;
}

void Mixer::CloseOutput() {
    std::lock_guard<std::mutex> guard(outputMutex_);
    closed_ = true;
    Drain();
    SetStream(nullptr);
}

void Mixer::Drain() {
    const uint64_t end = soundEnd_.load(std::memory_order_acquire);
    uint64_t heard = Heard();
    if (heard >= end) return;
    // What has been mixed and not heard is the output's latency now (an output that is stuck
    // is not waited for beyond a second).
    const uint64_t latencyNs =
        std::min<uint64_t>((Rendered() - heard) * 1000000000u / kDeviceRate, 1000000000u);
    const uint64_t deadline = clock::MonotonicNs() + latencyNs + 100000000u;
    while (Heard() < end && clock::MonotonicNs() < deadline) {
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

uint64_t Mixer::WorkTicket() {
    std::lock_guard<std::mutex> guard(wakeMutex_);
    return wakes_;
}

void Mixer::WaitForWork(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCondition_.wait(lock, [&] { return wakes_ != ticket; });
}

void Mixer::Wake() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        ++wakes_;
    }
    wakeCondition_.notify_all();
}

void Mixer::Skip(uint64_t frames) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    rendered_.fetch_add(frames, std::memory_order_acq_rel);
}

uint64_t Mixer::Rewind(uint64_t frame) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    // No voice sounded after soundEnd_, so none holds a state of those frames to take back.
    const uint64_t from = std::max(frame, soundEnd_.load(std::memory_order_relaxed));
    if (from < rendered_.load(std::memory_order_relaxed))
        rendered_.store(from, std::memory_order_release);
    return rendered_.load(std::memory_order_relaxed);
}

void Mixer::Render(float* out, uint32_t frames) {
    std::memset(out, 0, sizeof(float) * kDeviceChannels * frames);
    // Under the voices' lock: a stream that takes over may render while the old one still does.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    const uint64_t outStart = rendered_.load(std::memory_order_relaxed);
    bool sounding = false;
    for (BufferCore* buffer : voices_) {
        sounding |= MixVoice(buffer, out, frames, outStart);
    }
    if (sounding) soundEnd_.store(outStart + frames, std::memory_order_release);
    idle_.store(!sounding, std::memory_order_release);
    rendered_.store(outStart + frames, std::memory_order_release);
}

bool Mixer::MixVoice(BufferCore* b, float* out, uint32_t frames, uint64_t outStart) {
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
    MixFor (*b)(v, *b, KernelsFor(frequency, kDeviceRate), frequency, out, frames, outStart,
                targetLeft, targetRight, &outcome);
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

}  // namespace tavi::output
