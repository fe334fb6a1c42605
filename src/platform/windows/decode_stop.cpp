// The decode's stop text on Windows: no tool reads it there, so there is no room for it.
#include "platform/platform.h"

namespace tavi::platform {

char* DecodeStopText() {
    return nullptr;
}

}  // namespace tavi::platform
