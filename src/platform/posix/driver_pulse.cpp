// PulseAudio output (loaded at run time).
#include "platform/posix/driver.h"

namespace tavi::dsound {
Driver* PulseDriver() { return nullptr; }
}  // namespace tavi::dsound
