// The playback core's internal names: the service timer and the volume and pan conversions.
#pragma once

#include "front/wave.h"

namespace tavi {

// The period of every wave's service timer, in milliseconds.
constexpr uint32_t kServicePeriodMs = 125;

// Starts the wave's periodic service timer (killing its running one first); 1 when it runs,
// 0 when it could not be started.
int StartServiceTimer(WaveObject* wave, uint32_t periodMs, LPTIMECALLBACK tick);

// Kills every wave's service timer, as the unload does before the library's code goes; each
// wave keeps its range and may be attached again while the library is loaded.
void KillEveryServiceTimer();

// The service timer's callback: starts a delayed playback that is due, and stops the buffer once
// the play cursor is beyond the range's end. The user word is the WaveObject.
void CALLBACK ServiceTick(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                          DWORD_PTR reserved2);

// The library's volume (0..0xFFFFFFFF) and pan (0 left, 0x80000000 centre) in DirectSound's
// hundredths of a decibel.
LONG ToDirectSoundVolume(uint32_t volume);
LONG ToDirectSoundPan(uint32_t pan);

}  // namespace tavi
