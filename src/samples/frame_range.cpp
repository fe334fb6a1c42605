// ReadFrames. Not built yet: answers a null wave and does nothing else.
#include "front/wave.h"

namespace tavi {

Status TAVI_CDECL ReadFrames(WaveObject* wave, int32_t /*startMs*/, int32_t /*endMs*/,
                             void* /*dest*/, uint32_t /*destBytes*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

}  // namespace tavi
