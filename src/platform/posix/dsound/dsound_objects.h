// The DirectSound stand-in's objects: the device object and its secondary buffers.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/posix/dsound/dsound_api.h"
#include "platform/posix/output/driver.h"
#include "platform/posix/output/mixer.h"

namespace tavi::dsound {

// The output engine that plays the buffers; it knows nothing of DirectSound.
using output::BufferCore;
using output::DeviceEntry;
using output::Driver;
using output::kDeviceChannels;
using output::kDeviceRate;
using output::kNotStarted;
using output::Mixer;
using output::Stream;
using output::VoiceControl;

using output::ActiveDriver;

// Capability flags of a software-mixed device.
constexpr DWORD kSoftwareCaps = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                                DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO |
                                DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                                DSCAPS_SECONDARY16BIT;

class SoundBuffer;

class DirectSoundObject final : public IDirectSound {
  public:
    DirectSoundObject(Driver* driver, const DeviceEntry& device, Mixer* mixer);

    HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                              LPUNKNOWN outer) override;
    HRESULT GetCaps(LPDSCAPS caps) override;
    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                 LPDIRECTSOUNDBUFFER* duplicate) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
    HRESULT Compact() override;
    HRESULT GetSpeakerConfig(LPDWORD config) override;
    HRESULT SetSpeakerConfig(DWORD config) override;
    HRESULT Initialize(LPCGUID device) override;

  private:
    ~DirectSoundObject() = default;
    // The output opens with the first buffer, so that the candidates that a device choice
    // creates and releases at once never start one.
    void EnsureStream();

    std::atomic<ULONG> refs_{1};
    Driver* driver_;
    DeviceEntry device_;
    Mixer* mixer_;
    std::atomic<DWORD> cooperativeLevel_{0};
    DWORD speakerConfig_ = 0;
    // What the driver answers for the device's capabilities, asked once when it is chosen.
    HRESULT capsResult_ = DS_OK;
    DWORD capsFlags_ = kSoftwareCaps;
};

class SoundBuffer final : public IDirectSoundBuffer {
  public:
    // The largest format record kept: a WAVEFORMATEXTENSIBLE.
    static constexpr DWORD kMaxFormatBytes = 40;

    // `record` holds the checked format, `recordBytes` (18 + cbSize) of it.
    SoundBuffer(Mixer* mixer, DWORD flags, const uint8_t* record, DWORD recordBytes, uint8_t* data,
                DWORD bytes);

    HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetCaps(LPDSBCAPS caps) override;
    HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override;
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override;
    HRESULT GetVolume(LPLONG volume) override;
    HRESULT GetPan(LPLONG pan) override;
    HRESULT GetFrequency(LPDWORD frequency) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Initialize(LPDIRECTSOUND directSound, LPCDSBUFFERDESC desc) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audioBytes1, LPVOID* audio2,
                 LPDWORD audioBytes2, DWORD flags) override;
    HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD newPosition) override;
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID audio1, DWORD audioBytes1, LPVOID audio2, DWORD audioBytes2) override;
    HRESULT Restore() override;

  private:
    // The test controls' way to set a buffer's cursor, status and format size by hand.
    friend class BufferControls;

    ~SoundBuffer();
    // The cursors with the buffer's mutex held; `heard` was read before taking it.
    void CursorsLocked(uint64_t heard, DWORD* play, DWORD* write);
    bool AudibleLocked(uint64_t heard) const;
    uint32_t FrequencyFor(DWORD requested) const;

    static constexpr int kMaxLocks = 16;
    struct LockRecord {
        uint8_t* region1;
        DWORD bytes1;
        uint8_t* region2;
        DWORD bytes2;
    };

    std::atomic<ULONG> refs_{1};
    Mixer* mixer_;
    DWORD flags_;
    union {
        WAVEFORMATEX format_;
        uint8_t formatRecord_[kMaxFormatBytes];
    };
    DWORD formatHeld_;  // the bytes of formatRecord_ that are the buffer's record
    std::atomic<DWORD> formatSize_{sizeof(WAVEFORMATEX)};
    BufferCore core_;
    // Guarded by core_.mutex.
    LONG volume_ = 0;
    LONG pan_ = 0;
    DWORD frequency_ = 0;
    LockRecord locks_[kMaxLocks] = {};
    int lockCount_ = 0;
};

}  // namespace tavi::dsound
