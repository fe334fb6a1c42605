// ALSA output (loaded at run time).
#include "platform/posix/driver.h"

namespace tavi::dsound {
Driver* AlsaDriver() { return nullptr; }
}  // namespace tavi::dsound
