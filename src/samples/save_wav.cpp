// SaveAs. Not built yet: answers a null wave and does nothing else.
#include "front/wave.h"

namespace tavi {

Status TAVI_CDECL SaveAs(WaveObject* wave, const char* /*path*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

}  // namespace tavi
