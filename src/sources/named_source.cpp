// AudioOpenWave. Not built yet: it creates the device and answers null.
#include "front/wave.h"

using namespace tavi;

extern "C" TAVI_API WaveObject* TAVI_CDECL AudioOpenWave(int32_t /*offsetMs*/, uint32_t /*reserved*/,
                                                         const char* /*name*/) {
    EnsureOutputDevice();
    return nullptr;
}
