// The formats a DirectSound buffer takes.
#include "platform/format_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi::dsound {
namespace {

// The dwChannelMask of an extensible record; `record` holds its 40 bytes.
DWORD MaskOf(const uint8_t* record) {
    // The mask follows the 2-byte valid bits count, so it starts at byte 18 + 2 = 20. It is copied
    // out because `record` is a plain byte pointer with no promise of alignment. The length is not
    // checked here: callers must know that the 40 bytes are there.
    DWORD mask;
    std::memcpy(&mask, record + sizeof(WAVEFORMATEX) + 2, sizeof(mask));
    return mask;
}

// Whether an extensible record (its 40 bytes at `record`) has the SubFormat `subFormat`.
bool HasSubFormat(const uint8_t* record, const uint8_t* subFormat) {
    return std::memcmp(record + kSubFormatOffset, subFormat, kSubFormatBytes) == 0;
}

FormatVerdict Taken() {
    return {FormatProblem::kNone, "", DS_OK};
}

// The format attribute lets the compiler check the arguments against `phrase`, which is why
// callers widen each WORD with unsigned{}. A longer text is cut to 127 characters and its NUL. The
// verdict points into the thread's one buffer, so the next refusal on that thread overwrites it.
__attribute__((format(printf, 2, 3))) FormatVerdict Refused(FormatProblem problem,
                                                            const char* phrase, ...) {
    // Per thread: two hosts' threads may check formats at once.
    thread_local char text[128];
    va_list args;
    va_start(args, phrase);
    std::vsnprintf(text, sizeof(text), phrase, args);
    va_end(args);
    return {problem, text, DSERR_BADFORMAT};
}

}  // namespace

// The first rule broken decides the verdict, so the order of the checks settles which problem a
// caller sees. The extensible checks must come first: the mask check further down reads `record`
// and relies on its length being proven.
FormatVerdict CheckFormat(const WAVEFORMATEX& f, const uint8_t* record, size_t recordBytes,
                          bool lenient) {
    using P = FormatProblem;
    // This holds for a plain record; an extensible one has it replaced by what its SubFormat says.
    bool isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (f.cbSize < kExtensibleExtra)
            return Refused(P::kShortRecord, "extensible record with cbSize %u, not at least %u",
                           unsigned{f.cbSize}, unsigned{kExtensibleExtra});
        // cbSize is only what the record claims, while `recordBytes` is what the caller really
        // holds, so both must reach far enough before anything past the head is read.
        if (record == nullptr || recordBytes < kExtensibleBytes)
            return Refused(P::kShortRecord, "extensible record of %zu bytes, not %zu",
                           record == nullptr ? size_t{0} : recordBytes, kExtensibleBytes);
        WORD validBits;
        std::memcpy(&validBits, record + sizeof(WAVEFORMATEX), sizeof(validBits));
        isFloat = HasSubFormat(record, kSubFormatFloat);
        if (!isFloat && !HasSubFormat(record, kSubFormatPcm))
            return Refused(P::kSubFormat, "SubFormat {%08X-...} is neither PCM nor IEEE float",
                           unsigned{GetLe32(record + kSubFormatOffset)});
        // The valid bits are the high bits of each container; 0 means all of them.
        if (validBits > f.wBitsPerSample)
            return Refused(P::kValidBits, "%u valid bits do not fit a %u-bit container",
                           unsigned{validBits}, unsigned{f.wBitsPerSample});
    } else if (f.wFormatTag != WAVE_FORMAT_PCM && !isFloat) {
        return Refused(P::kTag, "format tag 0x%04X is not PCM, IEEE float or extensible",
                       unsigned{f.wFormatTag});
    }
    if (isFloat) {
        if (f.wBitsPerSample != 32 && f.wBitsPerSample != 64)
            return Refused(P::kBits, "%u-bit float, not 32- or 64-bit", unsigned{f.wBitsPerSample});
    } else if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
               f.wBitsPerSample != 32) {
        return Refused(P::kBits, "%u bits per sample, not 8, 16, 24 or 32",
                       unsigned{f.wBitsPerSample});
    }
    // The sample size is already known to be whole bytes and at most 64 bits, so the division
    // below is exact: 2 channels of 16 bits give 2 * 16 / 8 = 4.
    if (f.nChannels < 1 || f.nChannels > kMaxChannels)
        return Refused(P::kChannels, "%u channels, not 1 to %u", unsigned{f.nChannels},
                       unsigned{kMaxChannels});
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const DWORD mask = MaskOf(record);
        // A mask of 0 passes, and so does one naming more speakers than channels; ChannelMaskOf
        // settles both. A mask of 0x40000 is refused.
        if (mask & ~kKnownSpeakers)
            return Refused(P::kChannelMask,
                           "channel mask 0x%X has bits past the 18 speaker positions",
                           unsigned{mask});
    }
    const unsigned align = unsigned{f.nChannels} * f.wBitsPerSample / 8;
    if (f.nBlockAlign != align)
        return Refused(P::kBlockAlign, "block align %u is not channels x bytes per sample (%u)",
                       unsigned{f.nBlockAlign}, align);
    // This test stands apart from the range test because it binds lenient formats too.
    if (f.nSamplesPerSec == 0) return Refused(P::kRate, "a rate of 0 Hz");
    if (!lenient && (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX))
        return Refused(P::kRate, "rate %u Hz is outside %u..%u Hz", unsigned{f.nSamplesPerSec},
                       DSBFREQUENCY_MIN, DSBFREQUENCY_MAX);
    // DirectSound plays at the rate and block align and keeps any other byte rate as it is given;
    // only a byte rate of 0 is refused.
    const unsigned long long byteRate = uint64_t{f.nSamplesPerSec} * f.nBlockAlign;
    if (!lenient && f.nAvgBytesPerSec == 0)
        return Refused(P::kByteRate, "byte rate 0, not rate x block align (%llu)", byteRate);
    return Taken();
}

// An extensible `record` is read with no length check, so CheckFormat must have taken it first.
// For a plain format `record` is not touched and may be null.
bool IsFloatRecord(const WAVEFORMATEX& f, const uint8_t* record) {
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) return HasSubFormat(record, kSubFormatFloat);
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

DWORD DefaultChannelMask(WORD channels) {
    // Indexed by channel count, with entry 0 for no channels. Four channels give 0x33, bits 0, 1,
    // 4 and 5: front left and right, back left and right.
    static constexpr DWORD kMasks[kMaxChannels + 1] = {0,     0x4u,  0x3u,   0x7u,  0x33u,
                                                       0x37u, 0x3Fu, 0x13Fu, 0x63Fu};
    return channels <= kMaxChannels ? kMasks[channels] : 0;
}

DWORD ChannelMaskOf(const WAVEFORMATEX& f, const uint8_t* record) {
    DWORD own = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? MaskOf(record) : 0;
    if (own == 0) return DefaultChannelMask(f.nChannels);
    // Channels take the speakers in bit order; the bits after the last channel's name no one.
    DWORD kept = 0;
    // Each turn moves the lowest bit left in `own` to `kept`. With mask 0x3F and 2 channels it
    // takes 0x1, then 0x2, and returns 0x3. With mask 0x4 and 2 channels it stops after one turn,
    // and the second channel has no speaker.
    for (WORD channel = 0; channel < f.nChannels && own != 0; ++channel) {
        // Adding 1 to the complement negates the unsigned value, and the AND then leaves just the
        // lowest set bit: 0x3E gives 0x2.
        const DWORD lowest = own & (~own + 1u);
        kept |= lowest;
        own &= ~lowest;
    }
    return kept;
}

}  // namespace tavi::dsound
