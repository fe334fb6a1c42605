// The output device: created on the first export call, released when the library unloads.
#include "front/output_device.h"

#include "playback/playback.h"

#include <cstdlib>
#include <cstring>

namespace tavi {

std::atomic<OutputDevice*> libraryDevice{nullptr};

namespace {
// Makes first calls from several threads wait for one creation instead of each making a device.
platform::WaveLock creationLock;
}  // namespace

int DeviceScore(bool hasGuid, DWORD capsFlags) {
    // The weights are not the flag values: stereo weighs 8 and 8-bit 4.
    int score = hasGuid ? 1 : 0;
    if (capsFlags & DSCAPS_PRIMARYMONO) score += 2;
    if (capsFlags & DSCAPS_PRIMARY8BIT) score += 4;
    if (capsFlags & DSCAPS_PRIMARYSTEREO) score += 8;
    if (capsFlags & DSCAPS_PRIMARY16BIT) score += 16;
    return score;
}

static int BestScore(const OutputDevice* device) {
    DWORD flags = 0;
    if (device->primaryMono) flags |= DSCAPS_PRIMARYMONO;
    if (device->primaryStereo) flags |= DSCAPS_PRIMARYSTEREO;
    if (device->primary8Bit) flags |= DSCAPS_PRIMARY8BIT;
    if (device->primary16Bit) flags |= DSCAPS_PRIMARY16BIT;
    return DeviceScore(device->hasGuid != 0, flags);
}

BOOL CALLBACK ScoreDevice(LPGUID guid, LPCSTR /*description*/, LPCSTR /*module*/, LPVOID context) {
    OutputDevice* device = static_cast<OutputDevice*>(context);
    if (device == nullptr) return FALSE;

    IDirectSound* candidate = nullptr;
    if (DirectSoundCreate(guid, &candidate, nullptr) != DS_OK) return TRUE;

    DSCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(DSCAPS);
    if (candidate->GetCaps(&caps) != DS_OK) {
        candidate->Release();
        return TRUE;
    }

    // Strictly greater: a tie keeps the device enumerated first.
    if (DeviceScore(guid != nullptr, caps.dwFlags) > BestScore(device)) {
        device->primaryMono = (caps.dwFlags & DSCAPS_PRIMARYMONO) ? 1 : 0;
        device->primaryStereo = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 1 : 0;
        device->primary8Bit = (caps.dwFlags & DSCAPS_PRIMARY8BIT) ? 1 : 0;
        device->primary16Bit = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 1 : 0;
        if (guid != nullptr) {
            device->hasGuid = 1;
            std::memcpy(&device->deviceGuid, guid, sizeof(GUID));
        } else {
            device->hasGuid = 0;
        }
    }
    candidate->Release();
    return TRUE;
}

Status EnsureOutputDevice() {
    if (CurrentDevice() != nullptr) return nullptr;
    platform::WaveLockGuard guard(&creationLock);
    // Another thread may have made it while this one waited.
    if (CurrentDevice() != nullptr) return nullptr;

    platform::AwaitEarlierRelease();
    OutputDevice* device = static_cast<OutputDevice*>(std::malloc(sizeof(OutputDevice)));
    if (device == nullptr) return status::kNoMemory;
    std::memset(static_cast<void*>(device), 0, sizeof(OutputDevice));

    HRESULT result = DirectSoundEnumerateA(ScoreDevice, device);
    if (result == DS_OK) {
        result = DirectSoundCreate(device->hasGuid ? &device->deviceGuid : nullptr,
                                   &device->directSound, nullptr);
    }
    if (result != DS_OK) {
        ReleaseOutputDevice(device);
        return MessageForResult(result);
    }

    device->volume.store(0xFFFFFFFFu, std::memory_order_relaxed);
    device->pan.store(0x80000000u, std::memory_order_relaxed);
    // Published whole: a caller that finds the device finds its DirectSound object too.
    libraryDevice.store(device, std::memory_order_release);
    return nullptr;
}

Status ReleaseOutputDevice(OutputDevice* device) {
    if (device == nullptr) return status::kNullPointer;
    if (device->directSound != nullptr) {
        device->directSound->Release();
        device->directSound = nullptr;
    }
    std::free(device);
    return nullptr;
}

}  // namespace tavi

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    // A non-null `reserved` at detach means the process is ending: its other threads, the
    // sound system's among them, are gone already, and releasing the device could wait on a
    // lock that a dead thread held. The system takes everything back then; only an unload
    // (FreeLibrary, or the library's destructor on Linux) releases the device.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Waves that the host still holds are left alone, but no tick of theirs may come once
        // the code is unmapped: their timers die first. A tick in progress is waited for; it
        // takes no lock but its wave's, never the loader's.
        tavi::KillEveryServiceTimer();
        tavi::OutputDevice* device =
            tavi::libraryDevice.exchange(nullptr, std::memory_order_acq_rel);
        if (device != nullptr) {
            // The object's release may wait on the sound system's threads, which the loader
            // lock held here can stop: the platform decides where it runs.
            IDirectSound* directSound = device->directSound;
            device->directSound = nullptr;
            if (directSound != nullptr) tavi::platform::ReleaseAtUnload(directSound);
            tavi::ReleaseOutputDevice(device);
        }
    }
    return TRUE;
}
