// ReadFrames: the frames of a time range, silence before the sound, and where the walk stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "samples/float_waves.h"
#include "samples/random_sounds.h"
#include "samples/stranded_lock.h"
#include "sources/fixtures.h"
#include "support/library_fixture.h"

namespace tavi {
namespace {

using test::LibraryTest;
using test::PcmFormat;
using test::RandomSounds;

class FrameRangeTest : public LibraryTest {
  protected:
    WaveObject* TenSamples() {
        std::vector<uint8_t> sound;
        for (int i = 1; i <= 10; ++i) sound.push_back(static_cast<uint8_t>(10 * i));
        return MakeWave(PcmFormat(1000, 1, 8), sound);
    }

    // The destination as ReadFrames leaves it, from bytes of 0xEE; `slack` bytes after it
    // must stay untouched.
    std::vector<uint8_t> Frames(WaveObject* wave, int32_t start, int32_t end, uint32_t bytes,
                                Status expected = nullptr) {
        const size_t slack = 4;
        std::vector<uint8_t> dest(bytes + slack, 0xEE);
        EXPECT_EQ(wave->ReadFrames(wave, start, end, dest.data(), bytes), expected);
        for (size_t i = bytes; i < dest.size(); ++i)
            EXPECT_EQ(dest[i], 0xEE) << "written past the end";
        dest.resize(bytes);
        return dest;
    }
};

TEST_F(FrameRangeTest, TenSamplesExamples) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    struct Case {
        int32_t start;
        int32_t end;
        uint32_t bytes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {-3, 2, 8, {128, 128, 128, 10, 20, 30, 128, 128}},
        {7, 20, 8, {80, 90, 100, 128, 128, 128, 128, 128}},  // frame 10 lies past the buffer
        {0, 9, 4, {10, 20, 30, 40}},                         // no room for frame 4
        {5, 3, 8, std::vector<uint8_t>(8, 128)},             // empty range
        {4, 4, 3, {50, 128, 128}},                           // equal times: one frame
        {12, 30, 3, {128, 128, 128}},                        // wholly after the sound
        {-9, -2, 5, std::vector<uint8_t>(5, 128)},           // wholly before
        {-2, 50, 16, {128, 128, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 128, 128, 128, 128}},
        {0, 9, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " into " << c.bytes);
        EXPECT_EQ(Frames(wave, c.start, c.end, c.bytes), c.expected);
    }
    wave->Close(wave);
}

TEST_F(FrameRangeTest, FrameNumbersTruncateTowardZero) {
    // -1 ms at 44100 is frame -44 (not -45): 44 silent frames, then the sound from frame 0.
    std::vector<uint8_t> sound(44100);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i % 100);
    WaveObject* wave = MakeWave(PcmFormat(44100, 1, 8), sound);
    ASSERT_NE(wave, nullptr);
    std::vector<uint8_t> out = Frames(wave, -1, 0, 100);
    std::vector<uint8_t> expected(100, 128);
    expected[44] = sound[0];
    EXPECT_EQ(out, expected);
    wave->Close(wave);

    // 0..999 ms at 8000 is frames 0 to 7992: 7993 frames.
    sound.assign(16000, 0);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i % 97);
    wave = MakeWave(PcmFormat(8000, 1, 8), sound);
    ASSERT_NE(wave, nullptr);
    out = Frames(wave, 0, 999, 9000);
    expected.assign(9000, 128);
    std::copy(sound.begin(), sound.begin() + 7993, expected.begin());
    EXPECT_EQ(out, expected);
    wave->Close(wave);
}

TEST_F(FrameRangeTest, WholeFramesOnlyAndSixteenBitSilence) {
    // 16-bit stereo: frames of 4 bytes, silence 0 in every byte of the even part.
    std::vector<uint8_t> sound(400);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i + 1);
    WaveObject* wave = MakeWave(PcmFormat(1000, 2, 16), sound);  // 100 frames, 100 ms
    ASSERT_NE(wave, nullptr);
    struct Case {
        int32_t start;
        int32_t end;
        uint32_t bytes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {0, 9, 10, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0}},  // room for two whole frames
        {0, 9, 9, {1, 2, 3, 4, 5, 6, 7, 8, 0xEE}},   // odd size: the last byte stays
        {0, 9, 3, {0, 0, 0xEE}},                     // smaller than a frame
        {-1, 0, 9, {0, 0, 0, 0, 1, 2, 3, 4, 0xEE}},
        {98,
         200,
         12,
         {0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0, 0, 0, 0}},  // the last two
        {3, 1, 5, {0, 0, 0, 0, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " into " << c.bytes);
        EXPECT_EQ(Frames(wave, c.start, c.end, c.bytes), c.expected);
    }
    wave->Close(wave);
}

// Float frames come out as they are, and the silence before and after them is 0.0 in every
// byte, in either record; 32-bit integer data is silent in 0 bytes too.
TEST_F(FrameRangeTest, FloatFramesAndFloatSilence) {
    const std::vector<float> values = {0.25f, -0.5f, 1.5f, -1e-30f, 0.0f, -0.0f, 0.125f, -1.0f};
    const std::vector<uint8_t> bytes = test::FloatBytes(values);
    auto silent = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (bool extensible : {false, true}) {
        SCOPED_TRACE(extensible ? "extensible" : "plain");
        WaveObject* wave = test::MakeFloatWave(1000, 2, values, extensible);  // 4 frames, 4 ms
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(Frames(wave, -2, 1, 32), cat(silent(16), {bytes.begin(), bytes.begin() + 16}));
        EXPECT_EQ(Frames(wave, 2, 9, 28), cat({bytes.begin() + 16, bytes.end()}, silent(12)));
        EXPECT_EQ(Frames(wave, 3, 1, 10), silent(10));  // empty range
        // Room for three whole frames: the last six bytes are silent.
        EXPECT_EQ(Frames(wave, 0, 3, 30), cat({bytes.begin(), bytes.begin() + 24}, silent(6)));
        wave->Close(wave);
    }
    WaveObject* wave = MakeWave(PcmFormat(1000, 2, 32), bytes);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(Frames(wave, -1, 0, 16), cat(silent(8), {bytes.begin(), bytes.begin() + 8}));
    wave->Close(wave);

    // The silence of 32-bit data needs no tag: the format is not asked.
    wave = test::MakeFloatWave(1000, 2, values, true);
    ASSERT_NE(wave, nullptr);
    const uint64_t formats = tavi::testing::FaultCalls("IDirectSoundBuffer::GetFormat");
    EXPECT_EQ(Frames(wave, -1, 0, 16), cat(silent(8), {bytes.begin(), bytes.begin() + 8}));
    EXPECT_EQ(Frames(wave, 3, 1, 10), silent(10));
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::GetFormat"), formats);
    wave->Close(wave);
}

// 24- and 32-bit integer data are silent in 0 bytes, every byte of the destination (a size
// that is not a whole number of frames included); 8-bit data in 0x80.
TEST_F(FrameRangeTest, SilenceOfEveryWidth) {
    struct Case {
        uint16_t bits;
        uint8_t silence;
    };
    for (const Case& c : {Case{8, 0x80}, Case{24, 0}, Case{32, 0}}) {
        SCOPED_TRACE(c.bits);
        const uint32_t frame = 2u * c.bits / 8u;
        std::vector<uint8_t> sound(frame * 4);
        for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(0x41 + i);
        WaveObject* wave = MakeWave(PcmFormat(1000, 2, c.bits), sound);  // 4 frames, 4 ms
        ASSERT_NE(wave, nullptr);
        // Two frames before the sound, two of it, and one odd byte left over.
        std::vector<uint8_t> expected(2 * frame, c.silence);
        expected.insert(expected.end(), sound.begin(), sound.begin() + 2 * frame);
        expected.push_back(c.silence);
        EXPECT_EQ(Frames(wave, -2, 1, 4 * frame + 1), expected);
        EXPECT_EQ(Frames(wave, 3, 1, 7), std::vector<uint8_t>(7, c.silence));   // empty range
        EXPECT_EQ(Frames(wave, 9, 12, 5), std::vector<uint8_t>(5, c.silence));  // after it
        wave->Close(wave);
    }
}

// sox's DC files (+0.5 left, -0.5 right) in every integer width: -1..0 ms is 8 frames of
// silence and the file's first frame; the room after the copy and past the sound is silent.
TEST_F(FrameRangeTest, SoxDcFilesReadWithTheSilenceOfTheirWidth) {
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string path = test::Fixture("sox_dc_" + std::to_string(bits) + ".wav");
        ASSERT_FALSE(path.empty()) << "fixtures could not be made";
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        const uint32_t frame = 2u * static_cast<uint32_t>(bits) / 8u;
        const std::vector<uint8_t> silent(frame, bits == 8 ? 0x80 : 0);
        // +0.5 and -0.5: the top byte 0x40 or 0xC0 (8-bit: 0xC0 and 0x40), the rest 0.
        std::vector<uint8_t> stereo(frame, 0);
        stereo[frame / 2 - 1] = bits == 8 ? 0xC0 : 0x40;
        stereo[frame - 1] = bits == 8 ? 0x40 : 0xC0;
        auto frames = [](std::initializer_list<std::pair<int, const std::vector<uint8_t>*>> runs) {
            std::vector<uint8_t> out;
            for (const auto& run : runs)
                for (int i = 0; i < run.first; ++i)
                    out.insert(out.end(), run.second->begin(), run.second->end());
            return out;
        };
        EXPECT_EQ(Frames(wave, -1, 0, 12 * frame),
                  frames({{8, &silent}, {1, &stereo}, {3, &silent}}));
        // 99 ms on: the last 8 frames, then silence.
        EXPECT_EQ(Frames(wave, 99, 200, 10 * frame), frames({{8, &stereo}, {2, &silent}}));
        wave->Close(wave);
    }
}

TEST_F(FrameRangeTest, FrameNumbersBeyondThirtyTwoBitsAreClamped) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    // 2^31 ms at 1000 samples per second still fits; at 44100 it is clamped. Either way the
    // walk ends where the buffer does, at once.
    StateOf(wave)->sampleRate = 44100;
    std::vector<uint8_t> out = Frames(wave, 0, INT32_MAX, 12);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 128, 128}));
    EXPECT_EQ(Frames(wave, INT32_MIN, INT32_MAX, 6), std::vector<uint8_t>(6, 128));
    wave->Close(wave);
}

TEST_F(FrameRangeTest, LockAndUnlockFailures) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    for (HRESULT result : {DSERR_BUFFERLOST, DSERR_INVALIDPARAM}) {
        tavi::testing::FaultArm("IDirectSoundBuffer::Lock", 1, result);
        EXPECT_EQ(Frames(wave, 0, 9, 4, status::kNoBuffer), std::vector<uint8_t>(4, 128));
    }
    tavi::testing::FaultArm("IDirectSoundBuffer::Unlock", 1, DSERR_INVALIDCALL);
    EXPECT_EQ(Frames(wave, 0, 9, 4, status::kInvalidCall), (std::vector<uint8_t>{10, 20, 30, 40}));
    EXPECT_TRUE(test::GiveBackStrandedLock(StateOf(wave)->buffer, 10));
    // A range after the sound still locks and unlocks.
    tavi::testing::FaultArm("IDirectSoundBuffer::Unlock", 1, DSERR_GENERIC);
    EXPECT_EQ(Frames(wave, 20, 30, 2, status::kGeneric), std::vector<uint8_t>(2, 128));
    EXPECT_TRUE(test::GiveBackStrandedLock(StateOf(wave)->buffer, 10));
    // An empty range does not.
    uint64_t locks = tavi::testing::FaultCalls("IDirectSoundBuffer::Lock");
    EXPECT_EQ(Frames(wave, 3, 2, 2), std::vector<uint8_t>(2, 128));
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Lock"), locks);
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);

    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_STREQ(ReadFrames(nullptr, 0, 9, dest, 2), "$9405");
    EXPECT_STREQ(ReadFrames(wave, 0, 9, nullptr, 2), "$9405");
    EXPECT_EQ(dest[0], 0xEE);
    wave->Close(wave);
}

}  // namespace
}  // namespace tavi

namespace tavi {
namespace {

// The frame walk one frame at a time, as the algorithm reads: the check for the closed form.
std::vector<uint8_t> FramesAsWritten(const std::vector<uint8_t>& data, const WaveState& state,
                                     int32_t start, int32_t end, uint32_t bytes) {
    const uint32_t w = state.bitsPerSample / 8u;
    std::vector<uint8_t> dest(bytes, 0xEE);
    if (w == 2) {
        std::fill(dest.begin(), dest.begin() + (bytes & ~1u), 0);
    } else if (w == 3 || w == 4) {
        std::fill(dest.begin(), dest.end(), 0);
    } else {
        std::fill(dest.begin(), dest.end(), 0x80);
    }
    if (end < start) return dest;
    const int64_t f = state.channels * w;
    auto frameAt = [&](int32_t ms) {
        return int64_t{ms} * static_cast<int32_t>(state.sampleRate) / 1000;
    };
    int64_t used = 0;
    for (int64_t k = frameAt(start); k <= frameAt(end); ++k) {
        if (used + f > bytes) break;
        if (k * f + f > state.bufferBytes) break;
        if (k * f >= 0)
            std::copy(data.begin() + k * f, data.begin() + k * f + f, dest.begin() + used);
        used += f;
    }
    return dest;
}

TEST_F(FrameRangeTest, MatchesTheFrameByFrameWalk) {
    RandomSounds sounds(777);
    for (int round = 0; round < 400; ++round) {
        const RandomSounds::Sound sound = sounds.Make({8, 16, 24, 32}, 600);
        if (sound.bytes.size() < DSBSIZE_MIN) continue;  // one 24-bit mono frame
        WaveObject* wave = MakeWave(sound.format, sound.bytes);
        ASSERT_NE(wave, nullptr);
        const WaveState& state = *StateOf(wave);
        const int32_t span = state.durationMs + 60;
        const int32_t start = static_cast<int32_t>(sounds.Next(span)) - 30;
        const int32_t end = static_cast<int32_t>(sounds.Next(span)) - 30;
        const uint32_t bytes = sounds.Next(400);
        SCOPED_TRACE(::testing::Message()
                     << sound.format.wf.nSamplesPerSec << " Hz " << sound.format.wf.nChannels << "x"
                     << sound.format.wBitsPerSample << " bits, " << sound.bytes.size() << " bytes, "
                     << start << ".." << end << " into " << bytes);
        EXPECT_EQ(Frames(wave, start, end, bytes),
                  FramesAsWritten(sound.bytes, state, start, end, bytes));
        wave->Close(wave);
    }
}

}  // namespace
}  // namespace tavi
