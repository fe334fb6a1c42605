// ReadPcm: the buffer's format and a copy of its leading bytes.
#include <algorithm>
#include <cstring>

#include "front/wave.h"
#include "samples/sample_format.h"

namespace tavi {

namespace {

Status FailReadPcm(PCMWAVEFORMAT* format, uint32_t* byteCount, Status message) {
    // A caller that ignores the message still sees an empty result.
    if (format != nullptr) std::memset(format, 0, sizeof(PCMWAVEFORMAT));
    if (byteCount != nullptr) *byteCount = 0;
    return message;
}

}  // namespace

Status TAVI_CDECL ReadPcm(WaveObject* wave, PCMWAVEFORMAT* format, uint32_t* byteCount,
                          void* dest) {
    OutputDevice* device = CurrentDevice();
    if (device == nullptr || wave == nullptr || device->directSound == nullptr ||
        format == nullptr || byteCount == nullptr || dest == nullptr) {
        return FailReadPcm(format, byteCount, status::kNullPointer);
    }
    WaveState* state = StateOf(wave);
    if (state == nullptr || state->buffer == nullptr) {
        return FailReadPcm(format, byteCount, status::kNullPointer);
    }
    IDirectSoundBuffer* buffer = state->buffer;

    PCMWAVEFORMAT local;
    Status message = QueryBufferFormat(buffer, &local);
    if (message != nullptr) return FailReadPcm(format, byteCount, message);
    if (local.wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The 16-byte record has no room for the SubFormat: float samples report the float tag,
        // so that a host does not read them as integers.
        bool isFloat = false;
        message = BufferHoldsFloat(buffer, &isFloat);
        if (message != nullptr) return FailReadPcm(format, byteCount, message);
        if (isFloat) local.wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    }
    std::memcpy(format, &local, sizeof(PCMWAVEFORMAT));

    DSBCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(DSBCAPS);
    HRESULT result = buffer->GetCaps(&caps);
    if (result != DS_OK) return FailReadPcm(format, byteCount, MessageForResult(result));

    uint32_t count = *byteCount;
    if (caps.dwBufferBytes <= count) count = caps.dwBufferBytes;
    *byteCount = count;
    uint8_t* to = static_cast<uint8_t*>(dest);

    // The count bytes of the destination end up zero wherever nothing is copied: the same bytes
    // as zeroing them all before the lock, in one pass.
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    result = buffer->Lock(0, count, &region1, &bytes1, &region2, &bytes2, 0);
    if (result != DS_OK) {
        std::memset(to, 0, count);
        return FailReadPcm(format, byteCount, MessageForResult(result));
    }

    // A lock from the start within the buffer comes back as one region; the second serves a
    // platform that splits it. Neither copy goes past the count bytes the caller has.
    const uint32_t first = region1 == nullptr ? 0 : std::min<uint32_t>(bytes1, count);
    if (first != 0) std::memcpy(to, region1, first);
    const uint32_t second = region2 == nullptr ? 0 : std::min<uint32_t>(bytes2, count - first);
    if (second != 0) std::memcpy(to + first, region2, second);
    std::memset(to + first + second, 0, count - first - second);

    result = buffer->Unlock(region1, bytes1, region2, bytes2);
    if (result != DS_OK) return FailReadPcm(format, byteCount, MessageForResult(result));
    return nullptr;
}

}  // namespace tavi
