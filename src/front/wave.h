// Wave objects: the record the host holds, the private state behind it, and their life.
#pragma once

#include "front/output_device.h"
#include "front/status.h"
#include "tavi_sound.h"

namespace tavi {

struct WaveState {
    IDirectSoundBuffer* buffer;
    int32_t timeOffsetMs;
    uint32_t startDeadline;  // timeGetTime value of a pending delayed start; 0 = none
    int32_t rangeStart;      // byte offsets of the current range
    int32_t rangeEnd;
    // Derived from the buffer by SetUpWave.
    uint32_t bufferBytes;
    int32_t durationMs;
    uint32_t sampleRate;
    uint32_t avgBytesPerSec;
    uint16_t channels;
    uint16_t bitsPerSample;
    // The service timer.
    uint32_t timerId;
    uint32_t timerPeriod;
    // Keeps the service tick and the host's calls on this wave apart.
    platform::WaveLock lock;
};

inline WaveState* StateOf(WaveObject* wave) {
    return static_cast<WaveState*>(wave->state);
}

WaveObject* AllocateWave();
Status CreateFilledBuffer(OutputDevice* device, WaveObject* wave, const WAVEFORMATEX* waveFormat,
                          uint32_t byteCount, const void* source);
// The buffer of CreateFilledBuffer, not yet filled: for a source that fills it piece by piece.
Status CreateEmptyBuffer(OutputDevice* device, WaveObject* wave, const WAVEFORMATEX* waveFormat,
                         uint32_t byteCount);
Status FillSoundBuffer(IDirectSoundBuffer* buffer, const void* source, uint32_t byteCount);
Status SetUpWave(OutputDevice* device, WaveObject* wave);
Status QueryBufferFormat(IDirectSoundBuffer* buffer, PCMWAVEFORMAT* pcmOut);
Status ReleaseWave(WaveObject* wave);

// The creation tail of both exports: a new wave, its buffer filled by `fill` from `source`, then
// set up with the time offset. Null, with nothing left behind, when any step fails.
typedef Status (*FillWave)(OutputDevice* device, WaveObject* wave, const void* source);
WaveObject* MakeWave(int32_t offsetMs, FillWave fill, const void* source);

// The ten operations, in slot order.
Status TAVI_CDECL Detach(WaveObject* wave);
Status TAVI_CDECL Attach(WaveObject* wave, HWND window);
Status TAVI_CDECL PlayRange(WaveObject* wave, int32_t startMs, int32_t endMs);
Status TAVI_CDECL SetVolumePan(WaveObject* wave, uint32_t volume, uint32_t pan);
Status TAVI_CDECL GetInfo(WaveObject* wave, WaveInfo* info);
Status TAVI_CDECL Close(WaveObject* wave);
Status TAVI_CDECL GetOverview(WaveObject* wave, int32_t startMs, int32_t endMs, uint32_t columns,
                              uint8_t* out);
Status TAVI_CDECL SaveAs(WaveObject* wave, const char* path);
Status TAVI_CDECL ReadPcm(WaveObject* wave, PCMWAVEFORMAT* format, uint32_t* byteCount, void* dest);
Status TAVI_CDECL ReadFrames(WaveObject* wave, int32_t startMs, int32_t endMs, void* dest,
                             uint32_t destBytes);

// The service timer's kill sequence, which Close runs too.
void KillServiceTimer(WaveState* state);

}  // namespace tavi
