// Controls of the Linux stand-ins for tests: the fault table, the ledger of live platform
// objects, the manual clock and the scripted DirectSound driver. Nothing here is exported from
// the shared library; tests link the static build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/dsound_api.h"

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

// ---- Scripted DirectSound driver ----------------------------------------------------------
struct ScriptedDevice {
    bool hasGuid = true;
    GUID guid = {};
    std::string description = "Scripted device";
    DWORD capsFlags = 0;            // DSCAPS dwFlags that GetCaps reports
    HRESULT createResult = DS_OK;   // what DirectSoundCreate answers for this device
    HRESULT getCapsResult = DS_OK;  // what IDirectSound::GetCaps answers
};

// Replaces the active driver with the scripted one. Enumeration reports exactly these devices,
// in order; one without a GUID is reported with a null GUID pointer and stands for the default
// device: DirectSoundCreate(null) opens the first such entry (or the first device when every
// entry has a GUID); an unknown GUID gives DSERR_NODRIVER. Playing buffers advance only on
// ClockAdvance, at their frequency. Turns the manual clock on (at 1000 ms) if it is not on.
void ScriptInstall(const std::vector<ScriptedDevice>& devices);
// Back to the driver chosen by TAVI_AUDIO.
void ScriptUninstall();
// What DirectSoundEnumerateA itself answers (DS_OK by default).
void ScriptSetEnumerateResult(HRESULT result);

// The GUID passed to the last DirectSoundCreate (null when it was called without one), and how
// many times DirectSoundCreate was called since ScriptInstall.
bool ScriptLastCreateHadGuid();
GUID ScriptLastCreateGuid();
uint32_t ScriptCreateCalls();
// The cooperative level's last window and level on any DirectSound object.
HWND ScriptLastCooperativeWindow();
DWORD ScriptLastCooperativeLevel();

// Setting a buffer's cursor and status by hand. The play cursor takes effect at once (reported
// to the byte); a playing buffer moves on from it with the next ClockAdvance. A status with
// DSBSTATUS_PLAYING plays the buffer (looping with DSBSTATUS_LOOPING); one without stops it.
void ScriptSetPlayCursor(IDirectSoundBuffer* buffer, DWORD playCursor);
void ScriptSetStatus(IDirectSoundBuffer* buffer, DWORD status);

// The size of the buffer's format record that GetFormat reports (18 for PCM); a size under 16
// gives a short record, the first bytes of the real one.
void ScriptSetFormatSize(IDirectSoundBuffer* buffer, DWORD size);
// While on, CreateSoundBuffer also accepts a format rate outside 100..100000 and any
// nAvgBytesPerSec (0 included), as some DirectSound drivers did. Off at each ScriptInstall.
void ScriptSetLenientFormats(bool lenient);

// ---- Output driver ------------------------------------------------------------------------
// Chooses the output driver for DirectSound objects created from now on, as TAVI_AUDIO would
// ("null", "capture:PATH", "pulse", "alsa", "auto"); null goes back to TAVI_AUDIO's choice.
// A capture file is finished when its DirectSound object is released.
void UseAudioDriver(const char* setting);

}  // namespace tavi::testing
