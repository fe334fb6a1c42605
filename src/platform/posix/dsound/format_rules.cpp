// The formats a DirectSound buffer takes.
#include "platform/posix/dsound/format_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/posix/output/guid.h"

namespace tavi::dsound {
namespace {

using output::SameGuid;

// The dwChannelMask of an extensible record; `record` holds its 40 bytes.
DWORD MaskOf(const uint8_t* record) {
    DWORD mask;
    // The mask sits at offset 20, after the 18-byte head and the 2 bytes of valid bits. It is
    // copied out because a byte pointer promises no alignment for a DWORD.
    std::memcpy(&mask, record + sizeof(WAVEFORMATEX) + 2, sizeof(mask));
    return mask;
}

// The SubFormat of an extensible record; `record` holds its 40 bytes.
GUID SubFormatOf(const uint8_t* record) {
    GUID subFormat;
    // Offset 24, after the 4-byte mask; the 16 bytes of the GUID end exactly at the record's 40.
    std::memcpy(&subFormat, record + sizeof(WAVEFORMATEX) + 6, sizeof(subFormat));
    return subFormat;
}

FormatVerdict Taken() {
    return {FormatProblem::kNone, "", DS_OK};
}

// The attribute has the compiler check the arguments against the phrase, which is why callers
// widen WORD and DWORD values to unsigned.
__attribute__((format(printf, 2, 3))) FormatVerdict Refused(FormatProblem problem,
                                                            const char* phrase, ...) {
    // Per thread: two hosts' threads may check formats at once.
    thread_local char text[128];
    va_list args;
    va_start(args, phrase);
    // Cuts a longer phrase to 127 characters and a terminator. The verdict points into this
    // buffer, so the next refusal on the thread overwrites it.
    std::vsnprintf(text, sizeof(text), phrase, args);
    va_end(args);
    return {problem, text, DSERR_BADFORMAT};
}

}  // namespace

// The first failed check decides the verdict, and later checks lean on earlier ones. A plain
// record is judged from `f` alone, so `record` may be null for it.
FormatVerdict CheckFormat(const WAVEFORMATEX& f, const uint8_t* record, size_t recordBytes,
                          bool lenient) {
    using P = FormatProblem;
    bool isFloat = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // cbSize is what the record claims and recordBytes is what the caller holds; both must
        // cover the extension before anything past the head is read.
        if (f.cbSize < kExtensibleExtra)
            return Refused(P::kShortRecord, "extensible record with cbSize %u, not at least %u",
                           unsigned{f.cbSize}, unsigned{kExtensibleExtra});
        if (record == nullptr || recordBytes < kExtensibleBytes)
            return Refused(P::kShortRecord, "extensible record of %zu bytes, not %zu",
                           record == nullptr ? size_t{0} : recordBytes, kExtensibleBytes);
        WORD validBits;
        std::memcpy(&validBits, record + sizeof(WAVEFORMATEX), sizeof(validBits));
        const GUID subFormat = SubFormatOf(record);
        // For an extensible record the SubFormat decides the sample type, and the bit checks below
        // follow it.
        isFloat = SameGuid(subFormat, kSubtypeFloat);
        if (!isFloat && !SameGuid(subFormat, kSubtypePcm))
            return Refused(P::kSubFormat, "SubFormat {%08X-...} is neither PCM nor IEEE float",
                           unsigned{subFormat.Data1});
        // The valid bits are the high bits of each container; 0 means all of them.
        if (validBits > f.wBitsPerSample)
            return Refused(P::kValidBits, "%u valid bits do not fit a %u-bit container",
                           unsigned{validBits}, unsigned{f.wBitsPerSample});
    } else if (f.wFormatTag != WAVE_FORMAT_PCM && !isFloat) {
        return Refused(P::kTag, "format tag 0x%04X is not PCM, IEEE float or extensible",
                       unsigned{f.wFormatTag});
    }
    // For an extensible record these are container sizes: 24 valid bits in a 32-bit container pass
    // as 32.
    if (isFloat) {
        if (f.wBitsPerSample != 32 && f.wBitsPerSample != 64)
            return Refused(P::kBits, "%u-bit float, not 32- or 64-bit", unsigned{f.wBitsPerSample});
    } else if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
               f.wBitsPerSample != 32) {
        return Refused(P::kBits, "%u bits per sample, not 8, 16, 24 or 32",
                       unsigned{f.wBitsPerSample});
    }
    if (f.nChannels < 1 || f.nChannels > kMaxChannels)
        return Refused(P::kChannels, "%u channels, not 1 to %u", unsigned{f.nChannels},
                       unsigned{kMaxChannels});
    // Comes back to the extension only now, because the speaker count is measured against a
    // checked nChannels. The record's length was proved above.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const DWORD mask = MaskOf(record);
        if (mask & ~kKnownSpeakers)
            return Refused(P::kChannelMask,
                           "channel mask 0x%X has bits past the 18 speaker positions",
                           unsigned{mask});
        // Mask 0x3F names 6 speakers, so it passes with 6 channels and is refused with 2. Mask 0
        // names none and passes.
        const int speakers = __builtin_popcount(mask);
        if (speakers > f.nChannels)
            return Refused(P::kChannelMask, "channel mask 0x%X names %d speakers for %u channels",
                           unsigned{mask}, speakers, unsigned{f.nChannels});
    }
    // The bit depth is a checked multiple of 8, so the division is exact: 2 channels of 16 bits
    // give 4.
    const unsigned align = unsigned{f.nChannels} * f.wBitsPerSample / 8;
    if (f.nBlockAlign != align)
        return Refused(P::kBlockAlign, "block align %u is not channels x bytes per sample (%u)",
                       unsigned{f.nBlockAlign}, align);
    if (f.nSamplesPerSec == 0) return Refused(P::kRate, "a rate of 0 Hz");
    if (!lenient && (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX))
        return Refused(P::kRate, "rate %u Hz is outside %u..%u Hz", unsigned{f.nSamplesPerSec},
                       DSBFREQUENCY_MIN, DSBFREQUENCY_MAX);
    // A strict format must match exactly: 48000 Hz with a block align of 4 needs 192000.
    const uint64_t byteRate = uint64_t{f.nSamplesPerSec} * f.nBlockAlign;
    if (!lenient && f.nAvgBytesPerSec != byteRate)
        return Refused(P::kByteRate, "byte rate %u is not rate x block align (%llu)",
                       unsigned{f.nAvgBytesPerSec}, static_cast<unsigned long long>(byteRate));
    return Taken();
}

// Only for a record that passed CheckFormat, since an extensible one is read to its last byte here
// without a length test.
bool IsFloatRecord(const WAVEFORMATEX& f, const uint8_t* record) {
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) return SameGuid(SubFormatOf(record), kSubtypeFloat);
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

DWORD DefaultChannelMask(WORD channels) {
    // Indexed by channel count, and each entry has as many bits set as its index: entry 6 is 0x3F.
    // Raising kMaxChannels needs new entries, or the added counts get mask 0.
    static constexpr DWORD kMasks[kMaxChannels + 1] = {0,     0x4u,  0x3u,   0x7u,  0x33u,
                                                       0x37u, 0x3Fu, 0x13Fu, 0x63Fu};
    return channels <= kMaxChannels ? kMasks[channels] : 0;
}

DWORD ChannelMaskOf(const WAVEFORMATEX& f, const uint8_t* record) {
    // A mask of 0 and a plain record take the same path: 6 channels without a mask get 0x3F, while
    // a mask of 0x3 on 6 channels is kept.
    const DWORD own = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? MaskOf(record) : 0;
    return own != 0 ? own : DefaultChannelMask(f.nChannels);
}

}  // namespace tavi::dsound
