// Attach, PlayRange and Detach. Not built yet: each answers a null wave and does nothing else.
#include "front/wave.h"

namespace tavi {

Status TAVI_CDECL Detach(WaveObject* wave) { return wave == nullptr ? status::kNullPointer : nullptr; }

Status TAVI_CDECL Attach(WaveObject* wave, HWND /*window*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

Status TAVI_CDECL PlayRange(WaveObject* wave, int32_t /*startMs*/, int32_t /*endMs*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

}  // namespace tavi
