// A host's view: a wave made from memory through the shared library and the public header only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "e2e/host_support.h"
#include "tavi_sound.h"

namespace {

using host::Format;

TEST(HostFront, MakesAWaveFromMemoryReadsItsInfoAndClosesIt) {
    PCMWAVEFORMAT format = Format(44100, 2, 16);
    // One second of sound: 44100 frames of 2 channels at 2 bytes each make 176400 bytes, hence the
    // 1000 ms expected below.
    std::vector<uint8_t> samples(176400, 0);
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(wave->state, nullptr);

    WaveInfo info;
    // A nonzero fill makes a field that GetInfo fails to write show up as a wrong value.
    std::memset(&info, 0xCC, sizeof(info));
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.durationMs, 1000);
    EXPECT_EQ(info.bufferBytes, 176400u);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.pan, 0x80000000u);
    EXPECT_EQ(info.hasBuffer, 1);
    EXPECT_EQ(info.playing, 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 16);

    EXPECT_STREQ(wave->GetInfo(wave, nullptr), "$9405");
    // The record is filled again so that the zeros checked below can only come from the call with
    // the null wave.
    std::memset(&info, 0xCC, sizeof(info));
    EXPECT_STREQ(wave->GetInfo(nullptr, &info), "$9405");
    const WaveInfo zero = {};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0) << "a null wave leaves the record zero";

    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST(HostFront, BadArgumentsGiveNull) {
    PCMWAVEFORMAT format = Format(8000, 1, 8);
    uint8_t samples[100] = {};
    EXPECT_EQ(AudioLoadWave(0, 0, nullptr, 100, samples), nullptr);
    EXPECT_EQ(AudioLoadWave(0, 0, &format, 100, nullptr), nullptr);
    EXPECT_EQ(AudioLoadWave(0, 0, &format, 0, samples), nullptr);
    // Each bad record starts as a fresh copy of the valid one, so the wrong tag does not carry
    // over into the block align case.
    PCMWAVEFORMAT bad = format;
    bad.wf.wFormatTag = 0x55;  // not PCM
    EXPECT_EQ(AudioLoadWave(0, 0, &bad, 100, samples), nullptr);
    bad = format;
    bad.wf.nBlockAlign = 3;
    bad.wf.nAvgBytesPerSec = 8000 * 3;  // so that only the block align is wrong
    EXPECT_EQ(AudioLoadWave(0, 0, &bad, 100, samples), nullptr);
    EXPECT_EQ(AudioOpenWave(0, 0, nullptr), nullptr);
}

TEST(HostFront, StatusMessagesAreTheSamePointerEachTime) {
    PCMWAVEFORMAT format = Format(8000, 1, 8);
    uint8_t samples[100] = {};
    WaveObject* wave = AudioLoadWave(0, 0, &format, 100, samples);
    ASSERT_NE(wave, nullptr);
    TaviStatus first = wave->GetInfo(wave, nullptr);
    TaviStatus second = wave->GetInfo(nullptr, nullptr);
    EXPECT_STREQ(first, "$9405");
    // On two TaviStatus values EXPECT_EQ compares the addresses, where EXPECT_STREQ compares the
    // text. A null record and a null wave must therefore share one message, and so must Close
    // below.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, wave->Close(nullptr));
    // Close with a null wave has released nothing, so the real wave is still open and must close
    // normally.
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
