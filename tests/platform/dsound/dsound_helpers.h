// Small helpers for the DirectSound stand-in's tests: formats, descriptors and objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/dsound/dsound_api.h"
#include "platform/posix/testing/testing.h"

namespace tavi::test {

// Builds format records and buffer descriptors that are consistent in themselves, so a test can
// spoil one field and know which rule answers. The fixtures own what they create: SetUp makes the
// device object, Make adds buffers to a list, and TearDown releases them and then asks the ledger
// for leftovers. ScriptedTest wraps the same steps in a scripted driver with one device, which has
// to be installed before the device object is created and removed after it is gone.
inline WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof(f));
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // The product is taken before the division, so 12-bit stereo gives 2 * 12 / 8 = 3 bytes
    // instead of losing the half byte of each sample.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A plain 32-bit IEEE float record; `cbSize` as the caller gives it (DirectSound ignores it).
inline WAVEFORMATEX Float(uint32_t rate, uint16_t channels, uint16_t cbSize = 0) {
    WAVEFORMATEX f = Pcm(rate, channels, 32);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.cbSize = cbSize;
    return f;
}

// A WAVEFORMATEXTENSIBLE record as tools write it: PCM of `bits` in containers of `bits`.
struct Extensible {
    WAVEFORMATEX format;
    WORD validBits;
    DWORD channelMask;
    GUID subFormat;
};
// The sum 18 + 2 + 4 + 16 holds only without padding after the 18-byte WAVEFORMATEX. Tests copy
// this struct as raw bytes, so its layout must be the record's own.
static_assert(sizeof(Extensible) == 40, "an extensible record is 40 bytes");

inline Extensible ExtensiblePcm(uint32_t rate, uint16_t channels, uint16_t bits) {
    Extensible e;
    std::memset(&e, 0, sizeof(e));
    e.format = Pcm(rate, channels, bits);
    e.format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The 22 bytes after the WAVEFORMATEX: 2 of valid bits, 4 of channel mask and 16 of GUID.
    e.format.cbSize = 22;
    e.validBits = bits;
    // Above two channels the mask stays 0x3 and names fewer speakers than there are channels; a
    // test that needs a full mask sets its own.
    e.channelMask = channels == 1 ? 0x4u : 0x3u;
    e.subFormat = {0x00000001u, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return e;
}

// The same record with the float SubFormat, as ffmpeg writes 32-bit float.
inline Extensible ExtensibleFloat(uint32_t rate, uint16_t channels) {
    Extensible e = ExtensiblePcm(rate, channels, 32);
    e.subFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
    return e;
}

constexpr DWORD kAllControls = DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY |
                               DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;

// The descriptor keeps the pointer, not a copy, so `format` must live until the create call has
// returned.
inline DSBUFFERDESC Desc(DWORD bytes, WAVEFORMATEX* format, DWORD flags = kAllControls) {
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(DSBUFFERDESC1);
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    return desc;
}

// A DirectSound object on the default device and buffers made on it; released at the end.
class DirectSoundTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK); }
    // Runs even when SetUp failed or a test gave up the device object itself, hence the null
    // check. The ledger is read last, since anything still held before that point would be
    // reported as a leak.
    void TearDown() override {
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        buffers_.clear();
        if (ds_ != nullptr) ds_->Release();
        ds_ = nullptr;
        EXPECT_EQ(tavi::testing::LedgerReport(), "") << "objects left alive";
    }

    // The fixture holds the reference to the buffer it returns, so a test must balance any AddRef
    // of its own and not release the buffer for good. A failed create is recorded but does not
    // stop the test; callers check for null.
    IDirectSoundBuffer* Make(DWORD bytes, WAVEFORMATEX format, DWORD flags = kAllControls) {
        DSBUFFERDESC desc = Desc(bytes, &format, flags);
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        if (buffer != nullptr) buffers_.push_back(buffer);
        return buffer;
    }

    DWORD PlayCursor(IDirectSoundBuffer* buffer, DWORD* write = nullptr) {
        // A call that fails without writing leaves a value that cannot be mistaken for a real
        // offset.
        DWORD play = 0xFFFFFFFFu, w = 0xFFFFFFFFu;
        EXPECT_EQ(buffer->GetCurrentPosition(&play, &w), DS_OK);
        if (write != nullptr) *write = w;
        return play;
    }

    DWORD Status(IDirectSoundBuffer* buffer) {
        DWORD status = 0xFFFFFFFFu;
        EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
        return status;
    }

    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

inline tavi::testing::ScriptedDevice Device(uint32_t tag, bool hasGuid = true,
                                            DWORD caps = DSCAPS_PRIMARYSTEREO |
                                                         DSCAPS_PRIMARY16BIT) {
    tavi::testing::ScriptedDevice device;
    device.hasGuid = hasGuid;
    device.guid.Data1 = 0x5C000000u + tag;
    device.description = "device " + std::to_string(tag);
    device.capsFlags = caps;
    return device;
}

// The same on the scripted driver, with the fault table on: exact and thread-free.
class ScriptedTest : public DirectSoundTest {
  protected:
    void SetUp() override {
        tavi::testing::FaultsEnable();
        tavi::testing::ScriptInstall({Device(1)});
        DirectSoundTest::SetUp();
    }
    // The base goes first: its objects were made on the scripted driver and must be released while
    // that is still installed. The clock is reset here so that a test which changed it cannot
    // affect the next one.
    void TearDown() override {
        DirectSoundTest::TearDown();
        tavi::testing::ScriptUninstall();
        tavi::testing::FaultsDisable();
        tavi::testing::ClockUseReal();
    }
};

}  // namespace tavi::test
