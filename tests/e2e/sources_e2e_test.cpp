// A host's view of AudioOpenWave through the shared library: WAVE files made by sox, AVI files
// made by ffmpeg and a resource that this program embeds (tests/sources/tests.cmake).
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "sources/fixtures.h"
#include "tavi_sound.h"

namespace {

using tavi::test::Fixture;

struct Case {
    const char* name;  // a fixture, or a resource when it has no dot
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    uint32_t bytes;
};

// Test listings show the source and what it should hold, not the record's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " (" << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bit)";
}

class HostOpensSounds : public ::testing::TestWithParam<Case> {};

TEST_P(HostOpensSounds, InfoMatchesTheSource) {
    const Case& c = GetParam();
    std::string name = std::strchr(c.name, '.') != nullptr ? Fixture(c.name) : c.name;
    ASSERT_FALSE(name.empty());
    WaveObject* wave = AudioOpenWave(0, 0, name.c_str());
    ASSERT_NE(wave, nullptr);
    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerSample, c.bits);
    EXPECT_EQ(info.bufferBytes, c.bytes);
    uint32_t perSecond = c.rate * c.channels * c.bits / 8;
    EXPECT_EQ(info.durationMs,
              static_cast<int32_t>((c.bytes * 1000ull + perSecond / 2) / perSecond));
    EXPECT_EQ(info.hasBuffer, 1);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sources, HostOpensSounds,
                         ::testing::Values(Case{"sox_s16_stereo.wav", 44100, 2, 16, 44100},
                                           Case{"sox_u8_mono.wav", 8000, 1, 8, 2401},
                                           Case{"avi_video_audio.avi", 22050, 1, 16, 88200},
                                           Case{"avi_audio_only.avi", 44100, 2, 16, 176400},
                                           Case{"chime", 8000, 1, 8, 64}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

TEST(HostOpensSounds, WhatHoldsNoSoundGivesNull) {
    EXPECT_EQ(AudioOpenWave(0, 0, nullptr), nullptr);
    EXPECT_EQ(AudioOpenWave(0, 0, "/nonexistent/sound.wav"), nullptr);
    EXPECT_EQ(AudioOpenWave(0, 0, "/"), nullptr);
    EXPECT_EQ(AudioOpenWave(0, 0, Fixture("avi_video_only.avi").c_str()), nullptr);
    EXPECT_EQ(AudioOpenWave(0, 0, "NOT_A_WAVE"), nullptr);
}

}  // namespace
