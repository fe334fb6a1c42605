// The codec manager's inside: the API (msacm.cpp) checks every argument, then hands a stream's
// work to the codec that the build chose (codec_libavcodec.cpp, or codec_none.cpp where its
// headers are missing), as a driver behind the manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/msacm/msacm_api.h"

// A stream as its codec keeps it. Calls reach it only after the API's checks: a header here is
// prepared, within its prepared lengths, with both buffers present.
struct HACMSTREAM__ {
    virtual ~HACMSTREAM__() = default;
    // The other side's length for `input` bytes: of source when `fromSource`, else of PCM.
    virtual MMRESULT Size(DWORD input, bool fromSource, DWORD* output) = 0;
    // Decodes from the header's source into its destination and sets both used lengths.
    virtual MMRESULT Convert(ACMSTREAMHEADER* header, bool end) = 0;
};

namespace tavi::msacm {

// What the API gives its codec: the names of the format tags, and this thread's reason.
const char* TagName(WORD tag);
std::string NoDecoderFor(WORD tag, const char* why);
void SetReason(const std::string& text);

// What the codec gives the API. Each says why not in this thread's reason.
bool CodecHasDecoder(WORD tag);
// A stream from a plausible source to its suggested PCM; null with the result when none.
HACMSTREAM CodecOpen(const WAVEFORMATEX* source, const WAVEFORMATEX* pcm, MMRESULT* result);

}  // namespace tavi::msacm
