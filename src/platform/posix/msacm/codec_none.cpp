// The codec of a build without libavcodec's headers: every compressed format is refused, with
// its reason, and no stream ever opens.
#include "platform/posix/msacm/codec.h"
#include "platform/posix/msacm/msacm.h"

namespace tavi::msacm {

bool CodecHasDecoder(WORD tag) {
    SetReason(NoDecoderFor(tag, "built without libavcodec"));
    return false;
}

HACMSTREAM CodecOpen(const WAVEFORMATEX* source, const WAVEFORMATEX* /*pcm*/, MMRESULT* result) {
    SetReason(NoDecoderFor(source->wFormatTag, "built without libavcodec"));
    *result = ACMERR_NOTPOSSIBLE;
    return nullptr;
}

bool DecoderLibraryPresent() {
    return false;
}

}  // namespace tavi::msacm
