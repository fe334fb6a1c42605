// GetOverview. Not built yet: answers a null wave and does nothing else.
#include "front/wave.h"

namespace tavi {

Status TAVI_CDECL GetOverview(WaveObject* wave, int32_t /*startMs*/, int32_t /*endMs*/,
                              uint32_t /*columns*/, uint8_t* /*out*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

}  // namespace tavi
