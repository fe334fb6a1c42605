// The output drivers under the mixer, and the choice among them.
//
// TAVI_AUDIO chooses, once per process:
//   auto (default)  pulse if a server answers, else alsa if its default PCM opens on a real
//                   device (not the null plugin), else null. Never an error for the host.
//   null            no output, paced by the monotonic clock: 10 ms periods at absolute deadlines.
//   capture:PATH    as null, and every mixed frame goes to PATH, a 32-bit float 48000 Hz stereo
//                   WAV file, finished when the DirectSound object is released.
//   pulse, alsa     that output, or null when it is not there.
// libpulse.so.0 and libasound.so.2 are loaded with dlopen on first use: the library needs
// neither to run, only their headers to build (without them the driver compiles out).
// A device object opens its output with its first buffer, so the candidates of a device choice
// never start one. The play cursor is what the mixer consumed less what the output has not
// played yet (pulse: the server's playback clock; alsa: snd_pcm_delay; null and capture: the
// monotonic clock), so it tells what is being heard.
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

// One output device as enumeration reports it.
struct DeviceEntry {
    std::string id;           // the driver's own name for it ("" = the driver's default)
    std::string description;  // what enumeration shows
    std::string module;
    bool hasGuid = true;
    GUID guid = {};
    // A scripted device's planned answers (capability flags, results of opening it and of
    // asking its capabilities); the real drivers leave them at 0.
    DWORD capsFlags = 0;
    HRESULT createResult = S_OK;
    HRESULT getCapsResult = S_OK;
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
};

class Driver {
  public:
    virtual ~Driver() = default;
    virtual const char* Name() const = 0;
    // The devices, the default entry (null GUID) first, and the result of asking for them.
    // Runs on the host's thread.
    virtual HRESULT Enumerate(std::vector<DeviceEntry>* devices) = 0;
    // Whether opening devices and their settings are to be noted for tests.
    virtual bool Scripted() const { return false; }
    // Starts an output for the device that pulls from `mixer`; null when it cannot be opened
    // (the caller falls back to a null output, so the host never sees the failure).
    virtual Stream* Open(const DeviceEntry& device, Mixer* mixer) = 0;
};

// The driver that TAVI_AUDIO names (auto, null, capture:PATH, pulse, alsa), chosen once.
Driver* EnvironmentDriver();
// Replaces TAVI_AUDIO's choice by `setting` (same syntax); null goes back to TAVI_AUDIO.
void UseAudioDriver(const char* setting);

// Drivers that pace themselves by the monotonic clock.
Driver* NullDriver();
// `path` null or empty: the null output. The clock starts at the mixer's rendered frames, so a
// stream can take over from a failed one.
Stream* OpenClockedStream(Mixer* mixer, const char* capturePath);
// The real outputs; null where the library or the server is missing.
Driver* PulseDriver();
Driver* AlsaDriver();
// Their connections and libraries, given back when this library unloads.
void ReleasePulseDriver();
void ReleaseAlsaDriver();

}  // namespace tavi::output
