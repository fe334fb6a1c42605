// SetVolumePan and GetInfo.
#include <cstring>

#include "playback/playback.h"

namespace tavi {

Status TAVI_CDECL SetVolumePan(WaveObject* wave, uint32_t volume, uint32_t pan) {
    OutputDevice* device = CurrentDevice();
    if (device == nullptr || wave == nullptr) return status::kNullPointer;
    // A record without a state is no wave, as for every other operation.
    WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;
    // The library's values, for every wave; they stay stored whatever the buffer says.
    device->volume.store(volume, std::memory_order_relaxed);
    device->pan.store(pan, std::memory_order_relaxed);

    // Only this wave's buffer changes; the others get the values at their next Attach.
    if (state->buffer == nullptr) return nullptr;
    if (state->buffer->SetVolume(ToDirectSoundVolume(volume)) != DS_OK)
        return status::kVolumePanFailed;
    if (state->buffer->SetPan(ToDirectSoundPan(pan)) != DS_OK) return status::kVolumePanFailed;
    return nullptr;
}

Status TAVI_CDECL GetInfo(WaveObject* wave, WaveInfo* info) {
    if (info == nullptr) return status::kNullPointer;
    std::memset(info, 0, sizeof(WaveInfo));
    if (wave == nullptr) return status::kNullPointer;
    WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;

    info->durationMs = state->durationMs;
    info->bufferBytes = state->bufferBytes;
    info->sampleRate = state->sampleRate;
    info->channels = static_cast<uint8_t>(state->channels & 0xFF);
    info->bitsPerSample = static_cast<uint8_t>(state->bitsPerSample & 0xFF);

    OutputDevice* device = CurrentDevice();
    if (device == nullptr) return status::kNullPointer;

    Status result = nullptr;
    if (state->buffer != nullptr) {
        info->hasBuffer = 1;
        DWORD bufferStatus = 0;
        HRESULT hr = state->buffer->GetStatus(&bufferStatus);
        if (hr == DS_OK) {
            info->playing = (bufferStatus & DSBSTATUS_PLAYING) ? 1 : 0;
        } else {
            result = MessageForResult(hr);
        }
    }
    info->volume = device->volume.load(std::memory_order_relaxed);
    info->pan = device->pan.load(std::memory_order_relaxed);
    return result;
}

}  // namespace tavi
