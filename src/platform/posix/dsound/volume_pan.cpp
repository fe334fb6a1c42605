// DirectSound's volume and pan law.
#include "platform/posix/dsound/volume_pan.h"

#include <cmath>

#include "platform/posix/dsound/dsound_api.h"

namespace tavi::dsound {

// Turns hundredths of a dB into two linear gains, the pan's cut multiplying the volume's: volume
// -600 with pan 600 gives about 0.5 right and 0.25 left.
void GainsFor(LONG volume, LONG pan, float* left, float* right) {
    if (volume <= DSBVOLUME_MIN) {
        *left = *right = 0.0f;
        return;
    }
    double gain = std::pow(10.0, volume / 2000.0);
    double l = gain, r = gain;
    // At full pan the far side is exactly 0; the power alone would leave 0.00001.
    if (pan > 0) l *= pan >= DSBPAN_RIGHT ? 0.0 : std::pow(10.0, -pan / 2000.0);
    if (pan < 0) r *= pan <= DSBPAN_LEFT ? 0.0 : std::pow(10.0, pan / 2000.0);
    *left = static_cast<float>(l);
    *right = static_cast<float>(r);
}

}  // namespace tavi::dsound
