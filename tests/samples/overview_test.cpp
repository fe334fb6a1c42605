// GetOverview: column boundaries, levels, clamping, and what a failed lock leaves.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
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

class OverviewTest : public LibraryTest {
  protected:
    // 8-bit mono at 1000 samples per second: 10, 20, ..., 100 (10 ms).
    WaveObject* TenSamples() {
        std::vector<uint8_t> sound;
        for (int i = 1; i <= 10; ++i) sound.push_back(static_cast<uint8_t>(10 * i));
        return MakeWave(PcmFormat(1000, 1, 8), sound);
    }

    std::vector<uint8_t> Overview(WaveObject* wave, int32_t start, int32_t end, uint32_t columns,
                                  Status expected = nullptr) {
        std::vector<uint8_t> out(columns + 4, 0xEE);
        EXPECT_EQ(wave->GetOverview(wave, start, end, columns, out.data()), expected);
        for (size_t i = columns; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << "written past the columns";
        out.resize(columns);
        return out;
    }
};

std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return out;
}

TEST_F(OverviewTest, TenSamplesExamples) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    struct Case {
        int32_t start;
        int32_t end;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {0, 9, {10, 20, 45, 75}},      // step 2.5: boundaries 0, 2, 5, 8; 100 not visited
        {2, 9, {30, 45, 70}},          // step 8/3: boundaries 0, 3, 5
        {2, 50, {30, 45, 70}},         // the end is clamped to 9
        {-7, 9, {10, 20, 45, 75}},     // the start is raised to 0
        {5, 3, {128, 128, 128, 128}},  // empty range
        {0, 1, {10, 10, 15, 20, 25}},  // more columns than frames: step 0.4, boundaries 0 0 1 1 2
        {9, 9, {100}},
        {0, 9, {10, 35}},  // step 5: {10}, {10..60}
        {0, 9, {}},        // no columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.start << ".." << c.end << " in " << c.expected.size());
        EXPECT_EQ(Overview(wave, c.start, c.end, static_cast<uint32_t>(c.expected.size())),
                  c.expected);
    }
    wave->Close(wave);
}

TEST_F(OverviewTest, StereoBoundariesFallHalfToEven) {
    // 16-bit stereo at 11025: 10..19 ms is frames 110..220, step 27.5, boundaries 0, 28, 55, 82,
    // so the columns cover bytes 440, 440..552, 552..660 and 660..768. Sample k counted from
    // byte 440 has level k, so each column's mean is the middle of the samples it covers.
    const uint32_t frames = 11025 / 10;
    std::vector<int16_t> samples(frames * 2, 0);
    for (size_t k = 0; k < 200; ++k) {
        samples[220 + k] = static_cast<int16_t>(static_cast<int32_t>(k << 8) - 32768 + 0x7F);
    }
    WaveObject* wave = MakeWave(PcmFormat(11025, 2, 16), Bytes16(samples));
    ASSERT_NE(wave, nullptr);
    // Samples 0 | 0..56 | 56..110 | 110..164.
    EXPECT_EQ(Overview(wave, 10, 19, 4), (std::vector<uint8_t>{0, 28, 83, 137}));
    wave->Close(wave);
}

TEST_F(OverviewTest, SampleLevelsByWidth) {
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> sample;  // little-endian bytes of one mono sample
        uint8_t level;
    };
    const Case cases[] = {
        {8, {0}, 0},
        {8, {128}, 128},
        {8, {255}, 255},
        {16, {0x00, 0x80}, 0},    // -32768
        {16, {0xFF, 0xFF}, 127},  // -1
        {16, {0x00, 0x00}, 128},
        {16, {0xFF, 0x00}, 128},  // 255
        {16, {0x00, 0x01}, 129},  // 256
        {16, {0xFF, 0x7F}, 255},  // 32767
        // 24- and 32-bit data as 16-bit: the top byte with its top bit inverted.
        {24, {0x00, 0x00, 0x80}, 0},    // -2^23
        {24, {0xFF, 0xFF, 0xFF}, 127},  // -1
        {24, {0x00, 0x00, 0x00}, 128},
        {24, {0xFF, 0xFF, 0x00}, 128},  // 2^16 - 1
        {24, {0x00, 0x00, 0x01}, 129},  // 2^16
        {24, {0xFF, 0xFF, 0x7F}, 255},  // 2^23 - 1
        {32, {0, 0, 0, 0x80}, 0},       // -2^31
        {32, {0xFF, 0xFF, 0xFF, 0xFF}, 127},
        {32, {0, 0, 0, 0}, 128},
        {32, {0x78, 0x56, 0x34, 0x12}, 0x92},
        {32, {0xFF, 0xFF, 0xFF, 0x7F}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "-bit level " << int{c.level});
        // Frame 3 of 4 holds the sample; a range of that one millisecond and one column reads it.
        std::vector<uint8_t> sound(4 * c.sample.size(), 0x11);
        std::copy(c.sample.begin(), c.sample.end(), sound.begin() + 3 * c.sample.size());
        WaveObject* wave = MakeWave(PcmFormat(1000, 1, c.bits), sound);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(Overview(wave, 3, 3, 1), std::vector<uint8_t>{c.level});
        wave->Close(wave);
    }
}

TEST_F(OverviewTest, SilenceInEveryWidth) {
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> frame;
        uint8_t level;
    };
    const Case cases[] = {{16, {0, 0, 0, 0}, 128},
                          {8, {128, 128}, 128},
                          {24, {0, 0, 0, 0, 0, 0}, 128},
                          {32, {0, 0, 0, 0, 0, 0, 0, 0}, 128},
                          {32, {0, 0, 0, 0x80, 0, 0, 0, 0x80}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<uint8_t> sound;
        for (int i = 0; i < 8000; ++i) sound.insert(sound.end(), c.frame.begin(), c.frame.end());
        WaveObject* wave = MakeWave(PcmFormat(8000, 2, c.bits), sound);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(Overview(wave, 0, 999, 64), std::vector<uint8_t>(64, c.level));
        wave->Close(wave);
    }
}

// sox's DC files, +0.5 on the left and -0.5 on the right, draw alike in every integer width:
// the left sample alone is 192, and a column of one frame is its left sample, the right one
// and the next left sample, (192 + 64 + 192) / 3.
TEST_F(OverviewTest, SoxDcFilesDrawAtOneLevelInEveryWidth) {
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string path = test::Fixture("sox_dc_" + std::to_string(bits) + ".wav");
        ASSERT_FALSE(path.empty()) << "fixtures could not be made";
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        ASSERT_EQ(StateOf(wave)->bitsPerSample, bits);
        // 0..9 ms is 80 frames: one column per frame.
        std::vector<uint8_t> expected(80, 149);
        expected[0] = 192;
        EXPECT_EQ(Overview(wave, 0, 9, 80), expected);
        // Two columns over all 800 frames: 400 frames each, the left sample once more.
        EXPECT_EQ(Overview(wave, 0, 99, 2), (std::vector<uint8_t>{192, (400 * 256 + 192) / 801}));
        wave->Close(wave);
    }
}

// A float sample is drawn by its value, 128 + 128 v held to 0..255, on the scale of the integer
// widths: a constant image of v gives that level in every column, in either record.
TEST_F(OverviewTest, FloatLevelsByValue) {
    struct Case {
        float value;
        uint8_t level;
    };
    const Case cases[] = {
        {0.25f, 160},         {-0.25f, 96},         {0.0f, 128},       {-0.0f, 128},
        {0.5f, 192},          {1.0f, 255},          {-1.0f, 0},        {0.9999f, 255},
        {4.0f, 255},          {-4.0f, 0},           {1.0f / 128, 129}, {1.0f / 256, 128},
        {-1.0f / 32768, 127}, {std::nanf(""), 128}, {INFINITY, 255},   {-INFINITY, 0},
        {-1e-6f, 127},        {1e-40f, 128},        {-1e-40f, 128},  // 128 + 128 v is formed in
                                                                     // float: below 2^-24 (-144
                                                                     // dBFS) it is 128
    };
    for (bool extensible : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (extensible ? "extensible " : "plain ") << c.value);
            WaveObject* wave =
                test::MakeFloatWave(1000, 2, std::vector<float>(2 * 100, c.value), extensible);
            ASSERT_NE(wave, nullptr);
            EXPECT_EQ(Overview(wave, 0, 99, 8), std::vector<uint8_t>(8, c.level));
            wave->Close(wave);
        }
    }
    // The same bits in a 32-bit integer wave keep their own rule: the top byte 0x3E, its top
    // bit inverted.
    const std::vector<uint8_t> quarter = test::FloatBytes(std::vector<float>(2 * 100, 0.25f));
    WaveObject* wave = MakeWave(PcmFormat(1000, 2, 32), quarter);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(Overview(wave, 0, 99, 8), std::vector<uint8_t>(8, 0xBE));
    wave->Close(wave);
}

// Hosts that run with invalid-operation, overflow and zero-divide exceptions unmasked (Pascal
// programs do) read and draw float waves of any bits without a trap: NaNs of either kind draw
// as 128, the largest values as the bounds, and the reads copy the bits as they are.
TEST_F(OverviewTest, FloatWavesReadWithFpExceptionsUnmasked) {
    struct Case {
        uint32_t bits;
        uint8_t level;
    };
    const Case cases[] = {
        {0x7FC00000u, 128},  // quiet NaN
        {0xFFC00001u, 128},  // quiet NaN, negative
        {0x7FA00000u, 128},  // signalling NaN
        {0xFF800001u, 128},  // signalling NaN, negative
        {0x7F7FFFFFu, 255},  // FLT_MAX
        {0xFF7FFFFFu, 0},    // -FLT_MAX
        {0x7F800000u, 255},  // infinity
        {0xFF800000u, 0},    // -infinity
        {0x40000000u, 255},  // 2.0, where values start to be held
        {0xBFFFFFFFu, 0},    // just above -2.0
        {0x00000001u, 128},  // the smallest denormal
    };
    for (bool extensible : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (extensible ? "extensible " : "plain ") << std::hex << c.bits);
            std::vector<uint8_t> bytes(4 * 50);
            for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &c.bits, 4);
            std::vector<float> values(50);
            std::memcpy(values.data(), bytes.data(), bytes.size());
            WaveObject* wave = test::MakeFloatWave(1000, 1, values, extensible);
            ASSERT_NE(wave, nullptr);
            std::vector<uint8_t> columns(5, 0xEE);
            std::vector<uint8_t> frames(4 * 52, 0xEE);
            std::vector<uint8_t> pcm(4 * 50, 0xEE);
            PCMWAVEFORMAT format;
            uint32_t count = static_cast<uint32_t>(pcm.size());
            ASSERT_EQ(feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO), 0);
            const Status overview = wave->GetOverview(wave, 0, 49, 5, columns.data());
            const Status read =
                wave->ReadFrames(wave, -2, 49, frames.data(), static_cast<uint32_t>(frames.size()));
            const Status copied = wave->ReadPcm(wave, &format, &count, pcm.data());
            fedisableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
            EXPECT_EQ(overview, nullptr);
            EXPECT_EQ(columns, std::vector<uint8_t>(5, c.level));
            EXPECT_EQ(read, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(frames.begin() + 8, frames.end()), bytes);
            EXPECT_EQ(copied, nullptr);
            EXPECT_EQ(pcm, bytes);
            wave->Close(wave);
        }
    }
}

// Float samples on the 16-bit grid (s / 32768) draw exactly as the 16-bit samples do.
TEST_F(OverviewTest, FloatDrawsAsTheSameSoundInSixteenBits) {
    RandomSounds sounds(777);
    for (int round = 0; round < 100; ++round) {
        const RandomSounds::Sound sound = sounds.Make({16}, 1500);
        std::vector<float> values(sound.bytes.size() / 2);
        for (size_t i = 0; i < values.size(); ++i) {
            int16_t s;
            std::memcpy(&s, &sound.bytes[2 * i], 2);
            values[i] = s / 32768.0f;
        }
        const uint32_t rate = sound.format.wf.nSamplesPerSec;
        const uint16_t channels = sound.format.wf.nChannels;
        WaveObject* integer = MakeWave(sound.format, sound.bytes);
        WaveObject* floating = test::MakeFloatWave(rate, channels, values, round % 2 == 1);
        ASSERT_NE(integer, nullptr);
        ASSERT_NE(floating, nullptr);
        ASSERT_EQ(StateOf(floating)->durationMs, StateOf(integer)->durationMs);
        const int32_t span = StateOf(integer)->durationMs + 20;
        const int32_t start = static_cast<int32_t>(sounds.Next(span)) - 10;
        const int32_t end = static_cast<int32_t>(sounds.Next(span)) - 10;
        const uint32_t columns = sounds.Next(70);
        SCOPED_TRACE(::testing::Message() << rate << " Hz " << channels << " ch, " << start << ".."
                                          << end << " in " << columns);
        EXPECT_EQ(Overview(floating, start, end, columns), Overview(integer, start, end, columns));
        integer->Close(integer);
        floating->Close(floating);
    }
}

// Which 32-bit samples a wave holds is read from its format at each call; a format that cannot
// be read (on either of its calls) draws by the rule that needs no tag, the 32-bit integers'
// top byte with its top bit inverted: 0.25f is 0x3E800000.
TEST_F(OverviewTest, AFormatThatCannotBeReadDrawsAsIntegers) {
    WaveObject* wave = test::MakeFloatWave(1000, 1, std::vector<float>(100, 0.25f), false);
    ASSERT_NE(wave, nullptr);
    for (int call : {1, 2}) {
        tavi::testing::FaultArm("IDirectSoundBuffer::GetFormat", call, DSERR_GENERIC);
        EXPECT_EQ(Overview(wave, 0, 99, 4), std::vector<uint8_t>(4, 0xBE));
    }
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);
    EXPECT_EQ(Overview(wave, 0, 99, 4), std::vector<uint8_t>(4, 160));
    wave->Close(wave);
    // 8- and 16-bit waves do not ask.
    wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    const uint64_t formats = tavi::testing::FaultCalls("IDirectSoundBuffer::GetFormat");
    EXPECT_EQ(Overview(wave, 0, 9, 4), (std::vector<uint8_t>{10, 20, 45, 75}));
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::GetFormat"), formats);
    wave->Close(wave);
}

TEST_F(OverviewTest, PositionsPastTheDataReadAsSilence) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);
    WaveState* state = StateOf(wave);
    // A length that runs past the buffer: the positions after the data are level 128.
    state->durationMs = 20;
    // {10}, then 10..100 and the first position past the data.
    EXPECT_EQ(Overview(wave, 0, 19, 2), (std::vector<uint8_t>{10, (550 + 128) / 11}));
    EXPECT_EQ(Overview(wave, 12, 19, 2), (std::vector<uint8_t>{128, 128}));
    wave->Close(wave);

    // A sample whose bytes are not all inside the locked data is silence too.
    std::vector<uint8_t> sound = Bytes16({100, 200, 300, 0x7FFF});
    wave = MakeWave(PcmFormat(1000, 1, 16), sound);
    ASSERT_NE(wave, nullptr);
    StateOf(wave)->bufferBytes = 7;  // the lock ends inside the last sample
    EXPECT_EQ(Overview(wave, 3, 3, 1), std::vector<uint8_t>{128});
    EXPECT_EQ(Overview(wave, 2, 2, 1), std::vector<uint8_t>{129});
    wave->Close(wave);
}

TEST_F(OverviewTest, ColumnSumDoesNotWrap) {
    // The second of two columns stands for half the sound, 17 million samples of 255: a 32-bit
    // sum would wrap past 16,843,009 of them.
    std::vector<uint8_t> sound(34000000, 255);
    WaveObject* wave = MakeWave(PcmFormat(44100, 1, 8), sound);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(Overview(wave, 0, StateOf(wave)->durationMs - 1, 2),
              (std::vector<uint8_t>{255, 255}));
    wave->Close(wave);
}

TEST_F(OverviewTest, LockAndUnlockFailures) {
    WaveObject* wave = TenSamples();
    ASSERT_NE(wave, nullptr);

    // Any lock failure is "$9428", unmapped, and nothing is written.
    for (HRESULT result : {DSERR_BUFFERLOST, DSERR_INVALIDPARAM, DSERR_GENERIC}) {
        tavi::testing::FaultArm("IDirectSoundBuffer::Lock", 1, result);
        EXPECT_EQ(Overview(wave, 0, 9, 4, status::kNoBuffer), std::vector<uint8_t>(4, 0xEE));
    }
    // An unlock failure comes after the output is complete.
    tavi::testing::FaultArm("IDirectSoundBuffer::Unlock", 1, DSERR_INVALIDCALL);
    EXPECT_EQ(Overview(wave, 0, 9, 4, status::kInvalidCall),
              (std::vector<uint8_t>{10, 20, 45, 75}));
    EXPECT_TRUE(test::GiveBackStrandedLock(StateOf(wave)->buffer, 10));
    // No columns still locks and unlocks, and reports the unlock.
    tavi::testing::FaultArm("IDirectSoundBuffer::Unlock", 1, DSERR_INVALIDCALL);
    uint64_t locks = tavi::testing::FaultCalls("IDirectSoundBuffer::Lock");
    EXPECT_EQ(Overview(wave, 0, 9, 0, status::kInvalidCall), std::vector<uint8_t>{});
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Lock"), locks + 1);
    EXPECT_TRUE(test::GiveBackStrandedLock(StateOf(wave)->buffer, 10));
    // An empty range does not lock at all.
    locks = tavi::testing::FaultCalls("IDirectSoundBuffer::Lock");
    EXPECT_EQ(Overview(wave, 9, 8, 2), std::vector<uint8_t>(2, 128));
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Lock"), locks);
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);

    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_STREQ(GetOverview(nullptr, 0, 9, 2, out), "$9405");
    EXPECT_STREQ(GetOverview(wave, 0, 9, 2, nullptr), "$9405");
    EXPECT_EQ(out[0], 0xEE);
    wave->Close(wave);
}

}  // namespace
}  // namespace tavi

namespace tavi {
namespace {

// The overview position by position, as the algorithm reads: the check for the closed-form
// runs and the width-specialised loops.
std::vector<uint8_t> OverviewAsWritten(const std::vector<uint8_t>& data, const WaveState& state,
                                       int32_t start, int32_t end, uint32_t columns) {
    int64_t from = start < 0 ? 0 : start;
    int64_t to = end >= state.durationMs ? int64_t{state.durationMs} - 1 : end;
    if (to < from) return std::vector<uint8_t>(columns, 128);
    const uint64_t w = state.bitsPerSample / 8u;
    const uint64_t f = state.channels * w;
    const int64_t rate = static_cast<int32_t>(state.sampleRate);
    const uint32_t startFrame = static_cast<uint32_t>(static_cast<uint64_t>(from * rate) / 1000);
    const uint32_t endFrame = static_cast<uint32_t>(static_cast<uint64_t>((to + 1) * rate) / 1000);
    const uint64_t span = endFrame - startFrame;
    std::vector<uint8_t> out;
    uint64_t s = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        // i x span / columns to the nearest frame, an exact half to the even one.
        const uint64_t q = i * span / columns;
        const uint64_t r2 = 2 * (i * span % columns);
        const uint64_t boundary = q + (r2 > columns || (r2 == columns && (q & 1u) != 0) ? 1 : 0);
        const uint64_t e = boundary * f;
        uint64_t sum = 0;
        uint64_t visited = 0;
        for (uint64_t pos = s; pos <= e; pos += w) {
            const uint64_t o = uint64_t{startFrame} * f + pos;
            uint32_t level = 128;
            if (o + w <= data.size()) {
                if (w == 1) level = data[o];
                if (w == 2) level = data[o + 1] ^ 0x80u;
                if (w == 3) level = data[o + 2] ^ 0x80u;
                if (w == 4) level = data[o + 3] ^ 0x80u;
            }
            sum += level;
            ++visited;
        }
        out.push_back(static_cast<uint8_t>(sum / visited));
        s = e;
    }
    return out;
}

TEST_F(OverviewTest, MatchesThePositionByPositionWalk) {
    RandomSounds sounds(12345);
    for (int round = 0; round < 400; ++round) {
        const RandomSounds::Sound sound = sounds.Make({8, 16, 24, 32}, 1500);
        if (sound.bytes.size() < DSBSIZE_MIN) continue;  // one 24-bit mono frame
        WaveObject* wave = MakeWave(sound.format, sound.bytes);
        ASSERT_NE(wave, nullptr);
        const WaveState& state = *StateOf(wave);
        const int32_t span = state.durationMs + 40;
        const int32_t start = static_cast<int32_t>(sounds.Next(span)) - 20;
        const int32_t end = static_cast<int32_t>(sounds.Next(span)) - 20;
        const uint32_t columns = sounds.Next(70);
        SCOPED_TRACE(::testing::Message()
                     << sound.format.wf.nSamplesPerSec << " Hz " << sound.format.wf.nChannels << "x"
                     << sound.format.wBitsPerSample << " bits, " << sound.bytes.size() << " bytes, "
                     << start << ".." << end << " in " << columns);
        EXPECT_EQ(Overview(wave, start, end, columns),
                  OverviewAsWritten(sound.bytes, state, start, end, columns));
        wave->Close(wave);
    }
}

}  // namespace
}  // namespace tavi
