// Helpers for host-level tests, which see only the public header.
#pragma once

#include <cstring>

#include "tavi_sound.h"

namespace host {

// A PCM format record as a host fills it in.
inline PCMWAVEFORMAT Format(uint32_t rate, uint16_t channels, uint16_t bits) {
    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = channels;
    format.wf.nSamplesPerSec = rate;
    format.wf.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.wf.nAvgBytesPerSec = rate * format.wf.nBlockAlign;
    format.wBitsPerSample = bits;
    return format;
}

}  // namespace host
