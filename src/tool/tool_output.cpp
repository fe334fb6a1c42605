// The tool's way into the library's output and its save: the device it opened, a wave's play
// cursor and the path a save writes. Only the tool links this part; the companion library has
// no output and saves nothing.
#include <cstring>

#include "front/output_device.h"
#include "front/wave.h"
#include "platform/posix/output/driver.h"
#include "samples/samples.h"
#include "tool/tool_access.h"

namespace tavi::tool {

bool OutputOpen() {
    return CurrentDevice() != nullptr;
}

const char* OutputFailureReason() {
    const char* reason = output::OutputFailureReason();
    return reason != nullptr && reason[0] != '\0' ? reason : nullptr;
}

const char* OutputDriverName() {
    return output::EnvironmentDriver()->Name();
}

int DeviceScore(bool hasGuid, DWORD capsFlags) {
    return tavi::DeviceScore(hasGuid, capsFlags);
}

bool PlayCursor(WaveObject* wave, uint32_t* bytes) {
    WaveState* state = wave != nullptr ? StateOf(wave) : nullptr;
    IDirectSoundBuffer* buffer = state != nullptr ? state->buffer : nullptr;
    DWORD play = 0, write = 0;
    if (buffer == nullptr || buffer->GetCurrentPosition(&play, &write) != DS_OK) return false;
    *bytes = play;
    return true;
}

bool SavedPath(const char* target, char* out, size_t outBytes) {
    char path[kTargetPathBytes];
    if (ReplaceExtension(path, target, "WAV") == 0) return false;
    size_t length = std::strlen(path);
    if (length + 1 > outBytes) return false;
    std::memcpy(out, path, length + 1);
    return true;
}

}  // namespace tavi::tool
