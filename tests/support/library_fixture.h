// A test fixture for the library's internals on the scripted output: one good device, the fault
// table on, and at the end of each test no platform object left alive.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "front/output_device.h"
#include "front/wave.h"
#include "platform/posix/testing/testing.h"

namespace tavi::test {

inline PCMWAVEFORMAT PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = channels;
    format.wf.nSamplesPerSec = rate;
    format.wf.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.wf.nAvgBytesPerSec = rate * format.wf.nBlockAlign;
    format.wBitsPerSample = bits;
    return format;
}

// A device that scores the highest: GUID, mono, stereo, 8-bit and 16-bit.
inline tavi::testing::ScriptedDevice GoodDevice(uint8_t tag = 1) {
    tavi::testing::ScriptedDevice device;
    device.hasGuid = true;
    device.guid.Data1 = 0x7A500000u + tag;
    device.description = "Scripted device " + std::to_string(tag);
    device.capsFlags =
        DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT;
    return device;
}

// Drops the library's device, as unloading does.
inline void UnloadLibrary() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadLibrary();
        tavi::testing::FaultsEnable();
        tavi::testing::ScriptInstall(Devices());
    }

    void TearDown() override {
        UnloadLibrary();
        EXPECT_EQ(tavi::testing::LedgerReport(), "") << "platform objects left alive";
        tavi::testing::ScriptUninstall();
        tavi::testing::FaultsDisable();
        tavi::testing::ClockUseReal();
    }

    // The devices that the scripted driver reports; override for other cases.
    virtual std::vector<tavi::testing::ScriptedDevice> Devices() { return {GoodDevice()}; }

    // A wave of `bytes` bytes of the given format, filled with a ramp (byte i holds i & 0xFF).
    WaveObject* MakeWave(const PCMWAVEFORMAT& format, uint32_t bytes, int32_t offsetMs = 0) {
        std::vector<uint8_t> samples(bytes);
        for (uint32_t i = 0; i < bytes; ++i) samples[i] = static_cast<uint8_t>(i);
        return AudioLoadWave(offsetMs, 0, &format, bytes, samples.data());
    }

    WaveObject* MakeWave(const PCMWAVEFORMAT& format, const std::vector<uint8_t>& samples,
                         int32_t offsetMs = 0) {
        return AudioLoadWave(offsetMs, 0, &format, static_cast<uint32_t>(samples.size()),
                             samples.data());
    }
};

}  // namespace tavi::test
