// The library's one output device: its choice among the enumerated devices, and its release.
#pragma once

#include <atomic>

#include "front/status.h"

namespace tavi {

struct OutputDevice {
    IDirectSound* directSound;
    // The best candidate so far, while the devices are enumerated.
    uint32_t hasGuid;
    GUID deviceGuid;
    uint32_t primaryMono;
    uint32_t primaryStereo;
    uint32_t primary8Bit;
    uint32_t primary16Bit;
    // Library-wide volume (0..0xFFFFFFFF) and pan (0x80000000 centre). Host threads may set and
    // read them at once, so each is one atomic word.
    std::atomic<uint32_t> volume;
    std::atomic<uint32_t> pan;
};

// Null before the first creation, after a failed creation and after unload. The service tick
// reads it from the timer's thread.
extern std::atomic<OutputDevice*> libraryDevice;

inline OutputDevice* CurrentDevice() {
    return libraryDevice.load(std::memory_order_acquire);
}

Status EnsureOutputDevice();
BOOL CALLBACK ScoreDevice(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
Status ReleaseOutputDevice(OutputDevice* device);

// The weighted score of a device's properties; the highest is 31.
int DeviceScore(bool hasGuid, DWORD capsFlags);

}  // namespace tavi

// The library's entry point; on Linux a library destructor calls it with DLL_PROCESS_DETACH.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
