// The output drivers under the mixer, and the choice among them.
//
// TAVI_AUDIO chooses:
//   auto (default)  pulse if a server answers, else alsa if its default PCM opens on a real
//                   device (not the null plugin), else null; chosen once per process. Never an
//                   error for the host.
//   null            no output, paced by the monotonic clock: 10 ms periods at absolute deadlines.
//   capture:PATH    as null, and every mixed frame goes to PATH, a 32-bit float 48000 Hz stereo
//                   WAV file, finished when the DirectSound object is released.
//   pulse, alsa     that output. Where it cannot work (no server, no PCM, a capture file that
//                   cannot be made, a name that is no output), no device is made: enumeration
//                   and DirectSoundCreate fail with DSERR_NODRIVER, OutputFailureReason says
//                   why, and the next call asks again.
// libpulse.so.0 and libasound.so.2 are loaded with dlopen on first use: the library needs
// neither to run, only their headers to build (without them the driver compiles out).
// A device object opens its output with its first buffer, so the candidates of a device choice
// never start one; a Play opens it again when it failed to start or its server went away. The
// play cursor is what the mixer consumed less what the output has not played yet (pulse: the
// server's playback clock; alsa: snd_pcm_delay; null and capture: the monotonic clock), so it
// tells what is being heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/win32/win32_api.h"

namespace tavi::output {

class Mixer;

// The device rate and layout every mixer renders: 48000 Hz, interleaved stereo float.
constexpr uint32_t kDeviceRate = 48000;
constexpr uint32_t kDeviceChannels = 2;

// What enumerating an output that cannot work gives (DirectSound's DSERR_NODRIVER).
constexpr HRESULT kNoDriverResult = static_cast<HRESULT>(0x88780078u);

// One output device as enumeration reports it.
struct DeviceEntry {
    std::string id;           // the driver's own name for it ("" = the driver's default)
    std::string description;  // what enumeration shows
    std::string module;
    bool hasGuid = true;
    GUID guid = {};
    // The driver's default device (the server's default sink): opened without naming it, so
    // that the output follows a change of the default.
    bool isDefault = false;
};

// An open output: it pulls periods from its mixer on its own thread (or on the manual clock)
// until Close. Heard is what the listener hears now, in device frames; the mixer's rendered
// frames minus Heard is the latency.
class Stream {
  public:
    virtual ~Stream() = default;
    // Device frames heard so far; safe from any thread, takes no lock a mixer thread holds.
    virtual uint64_t Heard() = 0;
    // Stops pulling; on return no Render call of this stream runs any more.
    virtual void Close() = 0;
    // Asked before each Play. False once the output is gone for good: the Play opens a new one.
    // The real outputs keep time by the clock while their server or device is away and open it
    // again themselves (in the background, and here at once, so that the Play is heard).
    virtual bool Alive() { return true; }
};

class Driver {
  public:
    virtual ~Driver() = default;
    virtual const char* Name() const = 0;
    // The devices, the default entry (null GUID) first, and the result of asking for them.
    // Runs on the host's thread.
    virtual HRESULT Enumerate(std::vector<DeviceEntry>* devices) = 0;
    // Starts an output for the device that pulls from `mixer`; null when it cannot be opened.
    virtual Stream* Open(const DeviceEntry& device, Mixer* mixer) = 0;
    // What plays in place of an output that Open could not start, so that buffers still move
    // on and end: a clocked output that tries the real one again at the next Play. Null: none.
    virtual Stream* OpenStandIn(Mixer* mixer);

    // What the DirectSound objects answer for a device beyond playing it. The real drivers
    // answer as a software-mixed device does; a driver that plays a part (the tests' scripted
    // one) answers otherwise.
    // The result of making a device object on `device`.
    virtual HRESULT CreateResult(const DeviceEntry&) { return S_OK; }
    // The result of asking the device's capabilities, and its capability flags (`flags` holds
    // a software-mixed device's on the call).
    virtual HRESULT Capabilities(const DeviceEntry&, DWORD* /*flags*/) { return S_OK; }
    // What listing the devices answers once Enumerate has found them.
    virtual HRESULT EnumerationResult() { return S_OK; }
    // Whether buffers also take a rate outside DirectSound's range and any nAvgBytesPerSec, as
    // some drivers did.
    virtual bool LenientFormats() { return false; }
    // Told of each DirectSoundCreate before its arguments are checked (`device` as given), and
    // of each cooperative level set.
    virtual void NoteCreate(const GUID* /*device*/) {}
    virtual void NoteCooperativeLevel(HWND /*window*/, DWORD /*level*/) {}
};

// The driver that TAVI_AUDIO names (auto, null, capture:PATH, pulse, alsa). A working choice is
// kept for the process; an output that was named and does not work is a driver without devices
// (its Enumerate gives DSERR_NODRIVER), asked again at the next call.
Driver* EnvironmentDriver();
// Replaces TAVI_AUDIO's choice by `setting` (same syntax); null goes back to TAVI_AUDIO.
void UseAudioDriver(const char* setting);
// A driver of the program's own in place of every choice above until it is given back (null);
// it must outlive its use.
void UseDriver(Driver* driver);
// The driver that DirectSound objects use now: UseDriver's, else EnvironmentDriver's.
Driver* ActiveDriver();
// Why the last choice of an output that was named failed ("pulse: no PulseAudio server answers
// (Connection refused)"); empty when the choice in use works. Any thread; the text stays valid
// until the next choice.
const char* OutputFailureReason();

// Drivers that pace themselves by the monotonic clock.
Driver* NullDriver();
// `path` null or empty: the null output. The clock starts at the mixer's rendered frames, so a
// stream can take over from a failed one. A stand-in for a real output that could not be
// opened reports itself not Alive, so that the next Play tries the real one again.
Stream* OpenClockedStream(Mixer* mixer, const char* capturePath, bool standIn = false);
// A new capture driver that writes to `path` (the caller's to delete), or null.
Driver* NewCaptureDriver(const std::string& path);
// The real outputs; null where the library or the server is missing, with `why` (when given)
// saying what is missing.
Driver* PulseDriver(std::string* why = nullptr);
Driver* AlsaDriver(std::string* why = nullptr);
// Whether the PulseAudio output is built in (ALSA then leaves its `pulse` PCM out).
bool PulseDriverBuilt();
// Their connections and libraries, given back when this library unloads.
void ReleasePulseDriver();
void ReleaseAlsaDriver();

}  // namespace tavi::output
