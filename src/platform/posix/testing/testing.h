// Controls of the Linux stand-ins for tests: those of testing/controls.h and the scripted
// DirectSound driver. None of it is in the shared library: tests link the tavi_testing library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/dsound/dsound_api.h"
#include "platform/posix/testing/controls.h"

namespace tavi::testing {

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
// While on, CreateSoundBuffer also accepts a format rate outside 100..200000 and any
// nAvgBytesPerSec (0 included), as some DirectSound drivers did. Off at each ScriptInstall.
void ScriptSetLenientFormats(bool lenient);

}  // namespace tavi::testing
