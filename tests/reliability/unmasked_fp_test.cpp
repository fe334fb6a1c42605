// A host that runs with FP exceptions unmasked (Pascal programs do) plays float waves whose
// samples are NaN or huge: the output's thread, started from the host's thread with its FP
// environment, mixes them without a trap, on the clocked outputs (null, capture).
#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/testing/controls.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

namespace tavi::reliability {
namespace {

namespace tt = tavi::testing;

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7EAD));
constexpr int kTraps = FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO;

TEST(UnmaskedFp, FloatWavesOfNanAndHugeValuesPlayWithoutATrap) {
    const std::string capture = "/tmp/tavi_unmasked_fp_" + std::to_string(getpid()) + ".wav";
    const std::string outputs[] = {"null", "capture:" + capture};
    // Signalling and quiet NaNs, the largest values and infinities, in turn.
    const uint32_t patterns[] = {0x7FA00000u, 0xFFC00000u, 0x7F7FFFFFu,
                                 0xFF7FFFFFu, 0x7F800000u, 0x3E800000u};
    std::vector<uint32_t> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = patterns[i % 6];
    const PCMWAVEFORMAT format = {{WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32000, 4}, 32};
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        tavi::test::UnloadLibrary();
        tt::UseAudioDriver(output.c_str());
        // Unmasked before the first call, so that every thread the library starts has it too.
        ASSERT_EQ(feenableexcept(kTraps), 0);
        WaveObject* wave = AudioLoadWave(0, 0, &format, 32000, samples.data());
        Status attached = wave != nullptr ? wave->Attach(wave, kWindow) : nullptr;
        Status played = wave != nullptr ? wave->PlayRange(wave, 0, 300) : nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (wave != nullptr) wave->Close(wave);
        tavi::test::UnloadLibrary();
        fedisableexcept(kTraps);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(attached, nullptr);
        EXPECT_EQ(played, nullptr);
    }
    tt::UseAudioDriver(nullptr);
    std::remove(capture.c_str());
}

}  // namespace
}  // namespace tavi::reliability
