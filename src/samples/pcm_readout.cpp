// ReadPcm. Not built yet: answers a null wave and does nothing else.
#include "front/wave.h"

namespace tavi {

Status TAVI_CDECL ReadPcm(WaveObject* wave, PCMWAVEFORMAT* /*format*/, uint32_t* /*byteCount*/,
                          void* /*dest*/) {
    return wave == nullptr ? status::kNullPointer : nullptr;
}

}  // namespace tavi
