// DirectSound's volume and pan law, as gains of the mixer's two channels.
#pragma once

#include "platform/posix/win32/win32_api.h"

namespace tavi::dsound {

// Volume is attenuation in 1/100 dB (gain 10^(v/2000), -10000 silent), and pan attenuates only
// the opposite channel by |pan|/100 dB.
void GainsFor(LONG volume, LONG pan, float* left, float* right);

}  // namespace tavi::dsound
