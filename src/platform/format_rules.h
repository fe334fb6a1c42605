// The formats a DirectSound buffer takes, and the reason it gives for one it refuses. Neutral
// code over the Windows types alone, so that the tool and the companion library read the same
// rules on every platform.
//
// PCM (tag 1) with 8, 16, 24 or 32 bits, or IEEE float (tag 3) with 32 or 64 bits; 1 to 8
// channels, nBlockAlign equal to channels * bits / 8, a rate of 100..200000 (DirectSound 9's
// range) and an nAvgBytesPerSec other than 0 (kept as given, not held to rate * nBlockAlign); or
// the same in a WAVEFORMATEXTENSIBLE record (tag 0xFFFE, cbSize at least 22, the PCM or the float
// SubFormat, wValidBitsPerSample 0..wBitsPerSample, a dwChannelMask of the 18 speaker positions;
// bits for more speakers than there are channels name no one). Anything else is
// DSERR_BADFORMAT. Lenient formats (some drivers') take any rate but 0 and any nAvgBytesPerSec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tavi::dsound {

enum class FormatProblem {
    kNone,
    kTag,
    kSubFormat,
    kChannels,
    kChannelMask,
    kBits,
    kValidBits,
    kRate,
    kBlockAlign,
    kByteRate,
    kShortRecord,
};

struct FormatVerdict {
    FormatProblem problem;
    // Short English, e.g. "block align 6 is not channels x bytes per sample (4)"; "" when the
    // format is taken. Valid until the next CheckFormat on the same thread.
    const char* phrase;
    HRESULT result;  // DS_OK, or what CreateSoundBuffer answers for the format
};

// What an extensible record adds to WAVEFORMATEX: wValidBitsPerSample, dwChannelMask and
// SubFormat.
constexpr WORD kExtensibleExtra = 22;
constexpr size_t kExtensibleBytes = sizeof(WAVEFORMATEX) + kExtensibleExtra;
constexpr WORD kMaxChannels = 8;
// SPEAKER_FRONT_LEFT (bit 0) to SPEAKER_TOP_BACK_RIGHT (bit 17).
constexpr DWORD kKnownSpeakers = 0x3FFFFu;

// `record`/`recordBytes`: the whole format record, of which `format` is the head (an extensible
// record is read past its 18 bytes); `lenient`: a driver's lenient formats.
FormatVerdict CheckFormat(const WAVEFORMATEX& format, const uint8_t* record, size_t recordBytes,
                          bool lenient = false);

// Whether a record that CheckFormat took holds IEEE float samples.
bool IsFloatRecord(const WAVEFORMATEX& format, const uint8_t* record);

// The speakers that a plain record of `channels` channels plays to, as Windows assumes: mono
// to the centre, then stereo, 3.0 (FL FR FC), quad (FL FR BL BR), 5.0 (FL FR FC BL BR), 5.1
// (FL FR FC LFE BL BR), 6.1 (5.1 and BC) and 7.1 (5.1 and SL SR); 0 outside 1..8.
DWORD DefaultChannelMask(WORD channels);
// The speakers of a record that CheckFormat took, in channel order: an extensible record's
// dwChannelMask, or the default for the channel count where that mask is 0 or the record is
// plain. A mask may name fewer speakers than there are channels, and the rest have none; of one
// that names more, the lowest bits (one per channel) are kept.
DWORD ChannelMaskOf(const WAVEFORMATEX& format, const uint8_t* record);

}  // namespace tavi::dsound
