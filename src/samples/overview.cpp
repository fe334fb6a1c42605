// GetOverview: one mean level byte per column of a time range, for drawing the waveform.
#include <algorithm>
#include <cstring>

#include "front/wave.h"
#include "samples/locked_regions.h"
#include "samples/positions.h"
#include "samples/sample_format.h"

namespace tavi {

namespace {

constexpr uint32_t kSilentLevel = 128;

// Up to this many levels (at most 255 each) fit in a 32-bit sum, which the loops below keep so
// that they vectorise; the column's sum itself is 64-bit.
constexpr uint64_t kChunkSamples = uint64_t{1} << 24;

// The level of one sample: 8-bit data is unsigned; 16-, 24- and 32-bit data are signed, and the
// level is the most significant byte with its top bit inverted ((s + 32768) / 256 for 16 bits).
// A float sample v is on the scale of 16-bit data, floor(128 + 128 v) held to 0..255 (NaN 128):
// its bits read as an integer would draw a quiet sound loud (+0.25 as 190, not 160).
//
// The sample's bits are judged as an integer before any float arithmetic, so that no value
// raises an FP exception in a host that unmasks them: a NaN (signalling ones too) never reaches
// a float register or a comparison, and a magnitude of 2 or more (infinities included) becomes
// +-2, which draws as the bound it would reach anyway, before it is scaled.
template <unsigned W, bool Float = false>
inline uint32_t Level(const uint8_t* sample) {
    if constexpr (Float) {
        static_assert(W == 4, "float samples are 32-bit");
        int32_t bits;
        std::memcpy(&bits, sample, 4);
        // Signed 32-bit compares and selects, which every x86 vector unit has, so that the
        // loops still vectorise. A NaN becomes a zero, which draws as 128.
        const int32_t magnitude = bits & 0x7FFFFFFF;
        const int32_t held = std::min(magnitude, 0x40000000) & -(magnitude <= 0x7F800000);
        const int32_t finite = (bits & INT32_MIN) | held;
        float v;
        std::memcpy(&v, &finite, 4);
        // Within +-2 the level lies in -128..384 and converts as it is; truncation is the floor
        // for every level that is not held to 0.
        int32_t level = static_cast<int32_t>(128.0f + v * 128.0f);
        level = level < 0 ? 0 : level;
        level = level > 255 ? 255 : level;
        return static_cast<uint32_t>(level);
    } else if constexpr (W == 1) {
        return sample[0];
    } else {
        return static_cast<uint32_t>(sample[W - 1] ^ 0x80u);
    }
}

// The levels of `count` consecutive samples at `from`.
template <unsigned W, bool Float>
uint64_t SumRun(const uint8_t* from, uint64_t count) {
    uint64_t total = 0;
    while (count != 0) {
        const uint64_t chunk = count < kChunkSamples ? count : kChunkSamples;
        const uint32_t n = static_cast<uint32_t>(chunk);
        uint32_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) sum += Level<W, Float>(from + static_cast<size_t>(k) * W);
        total += sum;
        from += static_cast<size_t>(chunk) * W;
        count -= chunk;
    }
    return total;
}

// How many of `count` samples of `width` bytes from `offset` on lie wholly below `limit`.
inline uint64_t SamplesBelow(uint64_t offset, uint64_t count, uint64_t width, uint64_t limit) {
    if (offset + width > limit) return 0;
    const uint64_t fit = (limit - offset - width) / width + 1;
    return fit < count ? fit : count;
}

// The levels of `count` consecutive samples from buffer offset `offset`: read in the first
// region, across into the second, in the second, and 128 for each one whose bytes are not all
// inside the locked data.
template <unsigned W, bool Float>
uint64_t SumSamples(const LockedRegions& lock, uint64_t offset, uint64_t count) {
    uint64_t total = 0;
    uint64_t n = SamplesBelow(offset, count, W, lock.bytes1);
    if (n != 0) {
        total += SumRun<W, Float>(lock.region1 + offset, n);
        offset += n * W;
        count -= n;
    }
    if (count != 0 && offset < lock.bytes1) {
        // The one sample that starts in the first region and ends in the second.
        uint8_t bytes[W];
        if (lock.Gather(offset, bytes, W)) {
            total += Level<W, Float>(bytes);
        } else {
            total += kSilentLevel;
        }
        offset += W;
        count -= 1;
    }
    if (count != 0 && offset >= lock.bytes1) {
        const uint64_t inSecond = offset - lock.bytes1;
        n = SamplesBelow(inSecond, count, W, lock.bytes2);
        if (n != 0) {
            total += SumRun<W, Float>(lock.region2 + inSecond, n);
            count -= n;
        }
    }
    return total + count * kSilentLevel;
}

// Widths without a level rule (more than 4 bytes) read as 0 inside the data.
uint64_t SumOtherWidth(const LockedRegions& lock, uint64_t offset, uint64_t count, uint64_t width) {
    const uint64_t inside = SamplesBelow(offset, count, width, lock.Total());
    return (count - inside) * kSilentLevel;
}

template <unsigned W, bool Float = false>
void FillColumns(const LockedRegions& lock, uint64_t base, uint64_t frameBytes, uint32_t span,
                 uint32_t columns, uint8_t* out) {
    uint64_t from = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        // The column runs from the previous boundary to its own, both included: every sample of
        // the frames between and the first channel's sample of the boundary frame.
        const uint64_t to = ColumnBoundary(i, span, columns) * frameBytes;
        const uint64_t count = (to - from) / W + 1;
        out[i] = static_cast<uint8_t>(SumSamples<W, Float>(lock, base + from, count) / count);
        from = to;
    }
}

void FillColumnsOtherWidth(const LockedRegions& lock, uint64_t base, uint64_t frameBytes,
                           uint64_t width, uint32_t span, uint32_t columns, uint8_t* out) {
    uint64_t from = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        if (width == 0) {
            // No sample width: each column stands for the one position at the range's start.
            out[i] = static_cast<uint8_t>(lock.Total() > base ? 0 : kSilentLevel);
            continue;
        }
        const uint64_t to = ColumnBoundary(i, span, columns) * frameBytes;
        const uint64_t count = (to - from) / width + 1;
        out[i] = static_cast<uint8_t>(SumOtherWidth(lock, base + from, count, width) / count);
        from = to;
    }
}

}  // namespace

Status TAVI_CDECL GetOverview(WaveObject* wave, int32_t startMs, int32_t endMs, uint32_t columns,
                              uint8_t* out) {
    if (wave == nullptr || out == nullptr) return status::kNullPointer;
    const WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;

    // The start is raised to 0 and the end lowered to the last millisecond; neither the other way.
    const int64_t from = startMs < 0 ? 0 : startMs;
    const int64_t to = endMs >= state->durationMs ? int64_t{state->durationMs} - 1 : endMs;
    if (to < from) {
        std::memset(out, kSilentLevel, columns);
        return nullptr;
    }

    const uint64_t width = state->bitsPerSample / 8u;
    const uint64_t frameBytes = uint64_t{state->channels} * width;
    // The products are signed 64-bit, the quotients unsigned, the frame numbers 32-bit.
    const int64_t rate = static_cast<int32_t>(state->sampleRate);
    const uint32_t startFrame = static_cast<uint32_t>(static_cast<uint64_t>(from * rate) / 1000u);
    const uint32_t endFrame = static_cast<uint32_t>(static_cast<uint64_t>((to + 1) * rate) / 1000u);
    const uint32_t span = endFrame - startFrame;

    IDirectSoundBuffer* buffer = state->buffer;
    if (buffer == nullptr) return status::kNoBuffer;
    // Which 32-bit samples these are, the format's tag says (its SubFormat, if extensible). A
    // format that cannot be read leaves the rule for 32-bit integers, the one that needs no tag.
    bool isFloat = false;
    if (width == 4 && BufferHoldsFloat(buffer, &isFloat) != nullptr) isFloat = false;
    LockedRegions lock;
    if (!lock.LockWhole(buffer, state->bufferBytes)) return status::kNoBuffer;

    if (columns != 0) {
        const uint64_t base = uint64_t{startFrame} * frameBytes;
        switch (width) {
            case 1:
                FillColumns<1>(lock, base, frameBytes, span, columns, out);
                break;
            case 2:
                FillColumns<2>(lock, base, frameBytes, span, columns, out);
                break;
            case 3:
                FillColumns<3>(lock, base, frameBytes, span, columns, out);
                break;
            case 4:
                if (isFloat) {
                    FillColumns<4, true>(lock, base, frameBytes, span, columns, out);
                } else {
                    FillColumns<4>(lock, base, frameBytes, span, columns, out);
                }
                break;
            default:
                FillColumnsOtherWidth(lock, base, frameBytes, width, span, columns, out);
                break;
        }
    }
    return lock.Unlock(buffer);
}

}  // namespace tavi
