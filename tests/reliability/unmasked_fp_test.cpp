// A host that runs with FP exceptions unmasked (Pascal programs do) plays float waves whose
// samples are NaN or huge: the output's thread, started from the host's thread with its FP
// environment, mixes them without a trap, on the clocked outputs (null, capture).
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/testing/controls.h"
#include "riff_builder.h"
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
    // What was heard holds no NaN and no infinity: an output that converts to integers would
    // trap on them. The capture's samples follow its "data" chunk header.
    std::FILE* file = std::fopen(capture.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(1 << 22);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    size_t at = 12;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        at += 8 + size + (size & 1);
    }
    ASSERT_LE(at + 8, bytes.size()) << "no data chunk";
    size_t sounding = 0;
    size_t nonFinite = 0;
    for (size_t i = at + 8; i + 4 <= bytes.size(); i += 4) {
        uint32_t bits;
        std::memcpy(&bits, &bytes[i], 4);
        if ((bits & 0x7F800000u) == 0x7F800000u) ++nonFinite;
        if ((bits & 0x7FFFFFFFu) != 0) ++sounding;
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_GT(sounding, 0u) << "the finite samples were heard";
    tt::UseAudioDriver(nullptr);
    std::remove(capture.c_str());
}

// An AVI with no time base (no frame period, every stream's scale 0): with FP exceptions
// unmasked its open must come back instead of trapping, with the stream's own samples.
TEST(UnmaskedFp, AnAviWithoutATimeBaseOpensWithoutATrap) {
    Bytes avi = AviFile(8000, Ramp(8000));
    for (size_t at = 0; at + 8 <= avi.size(); ++at) {
        if (std::memcmp(&avi[at], "avih", 4) == 0) std::memset(&avi[at + 8], 0, 4);
        if (std::memcmp(&avi[at], "strh", 4) == 0) std::memset(&avi[at + 8 + 20], 0, 4);
    }
    const std::string path = "/tmp/tavi_unmasked_fp_" + std::to_string(getpid()) + ".avi";
    ASSERT_TRUE(WriteFile(path, avi));
    tavi::test::UnloadLibrary();
    tt::UseAudioDriver("null");
    ASSERT_EQ(feenableexcept(kTraps), 0);
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    WaveInfo info = {};
    if (wave != nullptr) {
        wave->GetInfo(wave, &info);
        wave->Close(wave);
    }
    tavi::test::UnloadLibrary();
    fedisableexcept(kTraps);
    tt::UseAudioDriver(nullptr);
    std::remove(path.c_str());
    EXPECT_NE(wave, nullptr);
    EXPECT_EQ(info.bufferBytes, 8000u);
}

}  // namespace
}  // namespace tavi::reliability
