// Controls of the Linux stand-ins for tests that every room may call: the fault table, the
// ledger of live platform objects, the manual clock and the choice of output. None of it is in
// the shared library: tests link the tavi_testing library, whose hooks the stand-ins call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavi::testing {

// ---- Faults -------------------------------------------------------------------------------
// Every stand-in call has a name ("IDirectSoundBuffer::Lock", "timeSetEvent", "AVIFileOpenA",
// "CreateFileA", "malloc" ...). A call asks FaultHit with its name before doing its work; when
// the call has been armed for this occurrence it fails with the armed result instead.
// Counting only happens while faults are enabled, so hosts pay one relaxed load per call.

// Starts counting calls and clears every armed fault and count.
void FaultsEnable();
// Stops counting; clears everything.
void FaultsDisable();
// Arms the `nth` call of `call` from now (1 = the next one) to fail with `result`.
// With `times` > 1, that many consecutive calls from the nth on fail.
void FaultArm(const char* call, uint32_t nth, int32_t result, uint32_t times = 1);
void FaultsDisarm();
// Calls of `call` since FaultsEnable.
uint64_t FaultCalls(const char* call);
// Every call since FaultsEnable, in order (the last 100000 at most).
std::vector<std::string> CallLog();

// For the stand-ins: counts the call and returns true, with *result set, when it must fail.
bool FaultHit(const char* call, int32_t* result);

// ---- Ledger -------------------------------------------------------------------------------
// Live platform objects by kind: "IDirectSound", "IDirectSoundBuffer", "buffer lock", "timer",
// "timer period", "file handle", "mapping handle", "view", "PAVIFILE", "PAVISTREAM",
// "AVIFileInit", "block" (allocations of the library made through the fault table).
void LedgerAdd(const char* kind, int64_t delta);
int64_t LedgerLive(const char* kind);
// Empty string when every kind is at 0; otherwise "kind=N, ..." for the ones that are not.
std::string LedgerReport();

// ---- Clock --------------------------------------------------------------------------------
// With the manual clock on, timeGetTime answers the manual time and timers and scripted devices
// advance only through ClockAdvance. Off by default: the monotonic clock.
void ClockUseManual(uint32_t startMs);
void ClockUseReal();
bool ClockIsManual();
// Advances the manual clock in steps of at most 1 ms, firing due timers and rendering scripted
// devices on the calling thread as it goes.
void ClockAdvance(uint32_t ms);
uint32_t ClockNowMs();

// ---- Output driver ------------------------------------------------------------------------
// Chooses the output driver for DirectSound objects created from now on, as TAVI_AUDIO would
// ("null", "capture:PATH", "pulse", "alsa", "auto"); null goes back to TAVI_AUDIO's choice.
// A capture file is finished when its DirectSound object is released.
void UseAudioDriver(const char* setting);

// ---- Mixer ---------------------------------------------------------------------------------
// The widest build of the mixer's kernels that may run: 0 baseline, 1 AVX2, 2 AVX-512 (the
// default: the processor's best). A narrower one lets a test run each build on one machine.
void MixerLimitKernels(int widest);

}  // namespace tavi::testing
