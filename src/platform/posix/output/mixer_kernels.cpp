// The mixer's sample kernels: each sample format decoded and summed into a bus with its gains
// and fades, the resampling loops, and the choice of an AVX2 build where the processor has it.
#include "platform/posix/output/mixer_kernels.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/base/hooks.h"

namespace tavi::output {
namespace {

// The hot path is always inlined into its entry points, so that an entry point built for a
// wider instruction set (below) compiles all of it that way.
#define TAVI_HOT __attribute__((always_inline)) inline

// The template parameter `Bits` of the decoding code below is a PCM width, or kFloatBits or
// kDoubleBits for 32- or 64-bit IEEE float samples.
constexpr int kFloatBits = -32;
constexpr int kDoubleBits = -64;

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
    } else if constexpr (Bits == kDoubleBits) {
        double s;
        std::memcpy(&s, p, 8);
        if (!(s == s)) return 0.0f;
        return static_cast<float>(s > kFloatLimit ? kFloatLimit
                                                  : (s < -kFloatLimit ? -kFloatLimit : s));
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

// Sums a voice into its bus, as SumVoice says.
// One frame of a buffer as the left and right that it adds to the mix (Channels 0: any count,
// through the downmix).
template <int Bits, int Channels>
TAVI_HOT void ReadFrame(const uint8_t* p, const Downmix& mix, uint32_t channels, float* left,
                        float* right) {
    if constexpr (Channels == 1) {
        *left = *right = ReadSample<Bits>(p);
    } else if constexpr (Channels == 2) {
        *left = ReadSample<Bits>(p);
        *right = ReadSample<Bits>(p + SampleBytes(Bits));
    } else {
        float l = 0.0f, r = 0.0f;
        for (uint32_t c = 0; c < channels && c < 8; ++c) {
            const float s = ReadSample<Bits>(p + static_cast<size_t>(c) * SampleBytes(Bits));
            l += s * mix.left[c];
            r += s * mix.right[c];
        }
        *left = l;
        *right = r;
    }
}

template <int Bits, int Channels>
void SumAs(Voice& v, const BufferCore& b, Bus& bus, uint32_t from, uint32_t to) {
    const uint32_t channels = Channels != 0 ? Channels : b.channels;
    const uint32_t frameBytes = channels * SampleBytes(Bits);
    Downmix mix{};
    if (Channels == 0) mix = DownmixFor(b.channels, b.channelMask);
    uint32_t at = from;
    while (at < to) {
        const bool fading = v.fadeFrames != 0;
        if (v.drained || (fading && v.fadeLeft == 0)) {
            for (; at < to; ++at) v.mine[0][at] = v.mine[1][at] = 0.0f;
            break;
        }
        if (v.fetch >= b.frames) {
            if (v.looping && b.frames != 0) {
                v.fetch = 0;
            } else {
                v.drained = true;
            }
            continue;
        }
        uint32_t n = std::min(to - at, b.frames - v.fetch);
        if (fading) n = std::min(n, v.fadeLeft);
        const bool gliding = v.glideLeft != 0;
        if (gliding) n = std::min(n, v.glideLeft);
        const uint8_t* p = b.data + static_cast<size_t>(v.fetch) * frameBytes;
        float* mineLeft = v.mine[0] + at;
        float* mineRight = v.mine[1] + at;
        float* busLeft = bus.hist[0] + at;
        float* busRight = bus.hist[1] + at;
        const float gainLeft = v.gainLeft, gainRight = v.gainRight;
        if (!gliding && !fading) {
            for (uint32_t i = 0; i < n; ++i) {
                float left, right;
                ReadFrame<Bits, Channels>(p + static_cast<size_t>(i) * frameBytes, mix, channels,
                                          &left, &right);
                mineLeft[i] = left * gainLeft;
                mineRight[i] = right * gainRight;
                busLeft[i] += mineLeft[i];
                busRight[i] += mineRight[i];
            }
        } else {
            // Each frame's gain from its index, not from the one before.
            const float stepLeft = gliding ? (v.targetLeft - gainLeft) / v.glideLeft : 0.0f;
            const float stepRight = gliding ? (v.targetRight - gainRight) / v.glideLeft : 0.0f;
            const float fadeStep = fading ? 1.0f / v.fadeFrames : 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                float left, right;
                ReadFrame<Bits, Channels>(p + static_cast<size_t>(i) * frameBytes, mix, channels,
                                          &left, &right);
                const float step = static_cast<float>(i + 1);
                const float fade = fading ? static_cast<float>(v.fadeLeft - i) * fadeStep : 1.0f;
                mineLeft[i] = left * (gainLeft + stepLeft * step) * fade;
                mineRight[i] = right * (gainRight + stepRight * step) * fade;
                busLeft[i] += mineLeft[i];
                busRight[i] += mineRight[i];
            }
            if (gliding) {
                v.glideLeft -= n;
                v.gainLeft = v.glideLeft == 0 ? v.targetLeft : gainLeft + stepLeft * n;
                v.gainRight = v.glideLeft == 0 ? v.targetRight : gainRight + stepRight * n;
            }
            if (fading) {
                v.fadeLeft -= n;
                if (v.fadeLeft == 0) v.fadeEnd = at + n;
            }
        }
        at += n;
        v.fetch += n;
    }
}

typedef void (*SumFunction)(Voice&, const BufferCore&, Bus&, uint32_t, uint32_t);

template <int Bits>
SumFunction SumOf(const BufferCore& b) {
    if (b.channels == 1) return &SumAs<Bits, 1>;
    // A stereo buffer whose mask names other speakers than front left and right goes through
    // the downmix.
    if (b.channels == 2 && (b.channelMask == 0 || b.channelMask == 0x3)) return &SumAs<Bits, 2>;
    return &SumAs<Bits, 0>;
}

SumFunction SumFor(const BufferCore& b) {
    if (b.floatSamples) return b.bitsPerSample == 64 ? SumOf<kDoubleBits>(b) : SumOf<kFloatBits>(b);
    switch (b.bitsPerSample) {
        case 8:
            return SumOf<8>(b);
        case 16:
            return SumOf<16>(b);
        case 24:
            return SumOf<24>(b);
        default:
            return SumOf<32>(b);
    }
}

// Four lanes at a time (SSE on x86, NEON on ARM): the taps' sums do not wait on each other.
typedef float Lanes __attribute__((vector_size(16)));

// Eight lanes (two SSE registers on baseline x86, one with AVX2) and sixteen (one AVX-512
// register): the kernel's taps. Its helpers are always inlined, so no call passes one by the
// platform's ABI.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Wide __attribute__((vector_size(32)));
typedef float Wider __attribute__((vector_size(64)));

template <typename V>
TAVI_HOT V Load(const float* p) {
    V x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}

TAVI_HOT Wide LoadWide(const float* p) {
    return Load<Wide>(p);
}

TAVI_HOT Wide Narrow(Wide a) {
    return a;
}
TAVI_HOT Wide Narrow(Wider a) {
    return __builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7) +
           __builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15);
}

TAVI_HOT Lanes Fold(Wide a) {
    return __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
}

// Left in q[0] + q[1], right in q[2] + q[3].
TAVI_HOT Lanes Pair(Wide a, Wide b) {
    const Lanes fa = Fold(a), fb = Fold(b);
    return __builtin_shufflevector(fa, fb, 0, 1, 4, 5) +
           __builtin_shufflevector(fa, fb, 2, 3, 6, 7);
}

// Both channels with one pass over the kernel: row p, or with Interpolated row p moved towards
// row p + 1 by `frac`; V's lanes at a time and eight for what is left (taps are a multiple of
// 8); two sums per channel keep the additions' chains short. The result is four partial sums,
// as Pair gives.
template <typename V, bool Interpolated>
TAVI_HOT Lanes StereoDot(const float* k, uint32_t taps, float frac, const float* l,
                         const float* r) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
    V a[2] = {}, b[2] = {};
    const auto step = [&](uint32_t at, int way) {
        V k0 = Load<V>(k + at);
        if (Interpolated) k0 += (Load<V>(k + taps + at) - k0) * frac;
        a[way] += k0 * Load<V>(l + at);
        b[way] += k0 * Load<V>(r + at);
    };
    uint32_t j = 0;
    for (; j + 2 * kLanes <= taps; j += 2 * kLanes) {
        step(j, 0);
        step(j + kLanes, 1);
    }
    if (j + kLanes <= taps) {
        step(j, 0);
        j += kLanes;
    }
    Wide sa = Narrow(a[0] + a[1]), sb = Narrow(b[0] + b[1]);
    for (; j < taps; j += 8) {
        Wide k0 = LoadWide(k + j);
        if (Interpolated) k0 += (LoadWide(k + taps + j) - k0) * frac;
        sa += k0 * LoadWide(l + j);
        sb += k0 * LoadWide(r + j);
    }
    return Pair(sa, sb);
}

// G output frames of a whole multiple of the device rate with one pass over row 0: frame s reads
// the source from `stride` * s frames on, and each load of the kernel serves all G, so that the
// loop waits on the multiply-adds rather than on the loads of a long kernel.
template <typename V, size_t G>
TAVI_HOT void StereoRows(const float* k, uint32_t taps, const float* l, const float* r,
                         uint32_t stride, float* out) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(float);
    V a[G] = {}, b[G] = {};
    uint32_t j = 0;
    for (; j + kLanes <= taps; j += kLanes) {
        const V k0 = Load<V>(k + j);
        for (size_t s = 0; s < G; ++s) {
            a[s] += k0 * Load<V>(l + s * stride + j);
            b[s] += k0 * Load<V>(r + s * stride + j);
        }
    }
    Wide at[G], bt[G];
    for (size_t s = 0; s < G; ++s) {
        at[s] = Narrow(a[s]);
        bt[s] = Narrow(b[s]);
    }
    for (; j < taps; j += 8) {
        const Wide k0 = LoadWide(k + j);
        for (size_t s = 0; s < G; ++s) {
            at[s] += k0 * LoadWide(l + s * stride + j);
            bt[s] += k0 * LoadWide(r + s * stride + j);
        }
    }
    for (size_t s = 0; s < G; ++s) {
        const Lanes q = Pair(at[s], bt[s]);
        out[2 * s] += q[0] + q[1];
        out[2 * s + 1] += q[2] + q[3];
    }
}

// A bus at a whole multiple of the device rate, in step: as the general loop below makes it,
// frame by frame up to the one whose step takes the centre to `stopAt` or beyond, but four
// frames to a pass over the kernel.
template <typename V>
TAVI_HOT uint32_t ResampleWhole(Bus& bus, KernelBank bank, float* out, uint32_t frames,
                                uint32_t stopAt) {
    if (frames == 0) return 0;
    const uint32_t stride = bus.frequency / kDeviceRate;
    const uint32_t taps = bank.taps;
    const uint32_t centre = bus.centre;
    uint32_t count = 1;
    if (stopAt > centre) {
        const uint64_t reach = (uint64_t{stopAt} - centre + stride - 1) / stride;
        count = static_cast<uint32_t>(std::min<uint64_t>(frames, reach));
    }
    const float* left = bus.hist[0] + centre - (taps / 2 - 1);
    const float* right = bus.hist[1] + centre - (taps / 2 - 1);
    constexpr uint32_t kBlock = 4;
    uint32_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        const size_t at = size_t{i} * stride;
        StereoRows<V, kBlock>(bank.table, taps, left + at, right + at, stride, out + size_t{2} * i);
    }
    for (; i < count; ++i) {
        const size_t at = size_t{i} * stride;
        StereoRows<V, 1>(bank.table, taps, left + at, right + at, stride, out + size_t{2} * i);
    }
    bus.centre = centre + count * stride;
    return count;
}

// Resamples a bus; its position lives in registers for the loop.
// Exact: at the device rate, in step. Rational: a table with a row for each phase the rate meets.
template <typename V, bool Exact, bool Rational, bool Upsampling>
TAVI_HOT uint32_t ResampleLoop(Bus& bus, KernelBank bank, float* out, uint32_t frames,
                               uint32_t stopAt) {
    const uint32_t frequency = bus.frequency;
    const uint32_t taps = bank.taps;
    const uint32_t before = taps / 2 - 1;
    const float* left = bus.hist[0];
    const float* right = bus.hist[1];
    uint32_t phase = bus.phase;
    uint32_t centre = bus.centre;
    uint32_t i = 0;
    // Each frame's four partial sums wait here and are added to the output a block at a time,
    // off the path from one frame's loads to the next.
    constexpr uint32_t kBlock = 16;
    Lanes sums[kBlock];
    uint32_t pending = 0;
    const auto flush = [&] {
        float* to = out + size_t{2} * (i - pending);
        for (size_t s = 0; s < pending; ++s) {
            to[2 * s] += sums[s][0] + sums[s][1];
            to[2 * s + 1] += sums[s][2] + sums[s][3];
        }
        pending = 0;
    };
    while (i < frames) {
        Lanes q;
        if (Exact) {
            // At the device's own rate every output frame is a source frame: copied as it is.
            q = Lanes{left[centre], 0.0f, right[centre], 0.0f};
        } else if (Rational) {
            const uint32_t row = static_cast<uint32_t>((uint64_t{phase} * bank.inverse) >> 32);
            q = StereoDot<V, false>(bank.table + static_cast<size_t>(row) * taps, taps, 0.0f,
                                    left + centre - before, right + centre - before);
        } else {
            const uint32_t scaled = phase * kPhases;
            const uint32_t row = scaled / kDeviceRate;
            const float frac =
                static_cast<float>(scaled - row * kDeviceRate) * (1.0f / kDeviceRate);
            q = StereoDot<V, true>(bank.table + static_cast<size_t>(row) * taps, taps, frac,
                                   left + centre - before, right + centre - before);
        }
        sums[pending++] = q;
        ++i;
        if (pending == kBlock) flush();
        // Whole frames to move on. At or below the device rate it is 0 or 1, found with a
        // compare instead of a division on the loop's critical path.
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
        centre += advance;
        if (centre >= stopAt) break;
    }
    flush();
    bus.phase = phase;
    bus.centre = centre;
    return i;
}

template <typename V>
TAVI_HOT uint32_t ResampleBody(Bus& bus, KernelBank bank, float* out, uint32_t frames,
                               uint32_t stopAt) {
    if (bus.frequency == kDeviceRate && bus.phase == 0)
        return ResampleLoop<V, true, false, true>(bus, bank, out, frames, stopAt);
    if (bus.frequency % kDeviceRate == 0 && bus.phase == 0)
        return ResampleWhole<V>(bus, bank, out, frames, stopAt);
    const bool rational = bank.step != 0;
    if (bus.frequency <= kDeviceRate) {
        if (rational) return ResampleLoop<V, false, true, true>(bus, bank, out, frames, stopAt);
        return ResampleLoop<V, false, false, true>(bus, bank, out, frames, stopAt);
    }
    if (rational) return ResampleLoop<V, false, true, false>(bus, bank, out, frames, stopAt);
    return ResampleLoop<V, false, false, false>(bus, bank, out, frames, stopAt);
}

uint32_t ResampleBaseline(Bus& bus, KernelBank bank, float* out, uint32_t frames, uint32_t stopAt) {
    return ResampleBody<Wide>(bus, bank, out, frames, stopAt);
}

// The library is built for baseline x86; where the processor has them, the same code built
// for AVX2 and FMA (one register for eight taps, fused multiply-adds) runs faster
// (bench/mixer_bench.cpp). The results differ only in float rounding.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TAVI_MIX_AVX2 1
__attribute__((target("avx2,fma"))) uint32_t ResampleAvx2(Bus& bus, KernelBank bank, float* out,
                                                          uint32_t frames, uint32_t stopAt) {
    return ResampleBody<Wide>(bus, bank, out, frames, stopAt);
}

// And for AVX-512, sixteen taps to a register: half the instructions again for the long
// kernels of high rates.
__attribute__((target("avx512f,avx2,fma"))) uint32_t ResampleAvx512(Bus& bus, KernelBank bank,
                                                                    float* out, uint32_t frames,
                                                                    uint32_t stopAt) {
    return ResampleBody<Wider>(bus, bank, out, frames, stopAt);
}

enum class Isa { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

Isa Best() {
    static const Isa best = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return Isa::kBaseline;
        return __builtin_cpu_supports("avx512f") ? Isa::kAvx512 : Isa::kAvx2;
    }();
    return static_cast<Isa>(std::min(static_cast<int>(best), hooks::MixerKernelLimit()));
}
#endif

}  // namespace

Downmix DownmixFor(uint16_t channels, uint32_t channelMask) {
    // Windows' layouts for a record that names none: mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1.
    static const uint32_t kDefaultMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    constexpr float kHalfPower = 0.70710678f;  // -3 dB
    // FL BL FLC SL TFL TBL, and their right-hand twins.
    constexpr uint32_t kLefts = 0x1 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
    constexpr uint32_t kRights = 0x2 | 0x20 | 0x80 | 0x400 | 0x4000 | 0x20000;
    constexpr uint32_t kLowFrequency = 0x8;
    Downmix mix{};
    if (channels == 0 || channels > 8) return mix;
    uint32_t mask = channelMask != 0 ? channelMask : kDefaultMasks[channels];
    for (uint32_t c = 0; c < channels && mask != 0; ++c) {
        const uint32_t speaker = mask & (0u - mask);  // the lowest speaker left
        mask &= mask - 1;
        if (speaker == 0x1) {
            mix.left[c] = 1.0f;
        } else if (speaker == 0x2) {
            mix.right[c] = 1.0f;
        } else if (speaker & kLefts) {
            mix.left[c] = kHalfPower;
        } else if (speaker & kRights) {
            mix.right[c] = kHalfPower;
        } else if (speaker != kLowFrequency) {
            mix.left[c] = mix.right[c] = kHalfPower;  // a centre: front, back or top
        }
    }
    return mix;
}

uint32_t TailFrames(uint32_t frequency, uint32_t taps) {
    constexpr uint32_t kTailDeviceFrames = 40;
    const uint32_t reach = static_cast<uint32_t>(
        (uint64_t{kTailDeviceFrames} * frequency + kDeviceRate - 1) / kDeviceRate);
    return std::min(taps / 2 + 1, std::max(8u, reach));
}

void SumVoice(Voice& v, const BufferCore& b, Bus& bus, uint32_t from, uint32_t to) {
    if (from < to) SumFor(b)(v, b, bus, from, to);
}

uint32_t ResampleBus(Bus& bus, KernelBank bank, float* out, uint32_t frames, uint32_t stopAt) {
#ifdef TAVI_MIX_AVX2
    switch (Best()) {
        case Isa::kAvx512:
            return ResampleAvx512(bus, bank, out, frames, stopAt);
        case Isa::kAvx2:
            return ResampleAvx2(bus, bank, out, frames, stopAt);
        case Isa::kBaseline:
            break;
    }
#endif
    return ResampleBaseline(bus, bank, out, frames, stopAt);
}

}  // namespace tavi::output
