// Positions in integer arithmetic against the double-precision formulas they replace, and the
// overview's columns under every rounding mode of the host's floating-point unit.
#include "samples/positions.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <vector>

#include "support/library_fixture.h"

namespace tavi {
namespace {

// The frame of a millisecond as it was computed in double precision.
int64_t FrameAtMsInDouble(int32_t ms, uint32_t sampleRate) {
    const double frame =
        static_cast<double>(ms) * static_cast<double>(static_cast<int32_t>(sampleRate)) * 0.001;
    int64_t whole = static_cast<int64_t>(frame);
    if (whole < INT32_MIN) whole = INT32_MIN;
    if (whole > INT32_MAX) whole = INT32_MAX;
    return whole;
}

// A column boundary as it was computed: i x (span / columns), rounded half to even.
uint64_t ColumnBoundaryInDouble(uint32_t column, uint32_t span, uint32_t columns) {
    const double x = static_cast<double>(column) * (static_cast<double>(span) / columns);
    const double whole = std::floor(x);
    const double fraction = x - whole;
    uint64_t result = static_cast<uint64_t>(whole);
    if (fraction > 0.5 || (fraction == 0.5 && (result & 1u) != 0)) ++result;
    return result;
}

const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

TEST(Positions, EveryMillisecondOfTwoHoursAsInDoublePrecision) {
    const int32_t twoHours = 2 * 60 * 60 * 1000;
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        int64_t wrong = 0;
        for (int32_t ms = -twoHours; ms <= twoHours; ++ms)
            wrong += FrameAtMs(ms, rate) != FrameAtMsInDouble(ms, rate);
        EXPECT_EQ(wrong, 0);
    }
    // The ends of the 32-bit range and rates that read as negative.
    for (int32_t ms : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}) {
        for (uint32_t rate : {0u, 1u, 44100u, 400000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(::testing::Message() << ms << " ms at " << rate);
            EXPECT_EQ(FrameAtMs(ms, rate), FrameAtMsInDouble(ms, rate));
        }
    }
    EXPECT_EQ(FrameAtMs(-1, 44100), -44);  // toward zero
    EXPECT_EQ(FrameAtMs(999, 8000), 7992);
}

// The double formula is off only where the exact boundary is a half that the rounding of the
// step moved off its tie; everywhere else the two agree.
TEST(Positions, ColumnBoundariesAsInDoublePrecisionExceptMisjudgedTies) {
    int64_t ties = 0;
    int64_t misjudged = 0;
    for (uint32_t columns = 1; columns <= 400; ++columns) {
        for (uint32_t span = 0; span <= 1200; ++span) {
            for (uint32_t i = 0; i < columns; ++i) {
                const uint64_t exact = ColumnBoundary(i, span, columns);
                const uint64_t product = uint64_t{i} * span;
                const bool tie = 2 * (product % columns) == columns;
                ties += tie;
                if (exact == ColumnBoundaryInDouble(i, span, columns)) continue;
                ++misjudged;
                ASSERT_TRUE(tie) << i << " x " << span << " / " << columns;
            }
        }
    }
    EXPECT_GT(ties, 0);
    // A handful, the rest agree bit for bit.
    EXPECT_LT(misjudged, ties / 10);
    // Long waves: the span of 25 minutes at 192 kHz and the widest overviews.
    for (uint32_t span : {288000000u, 0xFFFFFFFFu}) {
        for (uint32_t columns : {1u, 3u, 1000u, 1920u, 65536u}) {
            for (uint32_t i = 0; i < columns; i += 1 + columns / 97) {
                SCOPED_TRACE(::testing::Message() << i << " x " << span << " / " << columns);
                const uint64_t product = uint64_t{i} * span;
                const uint64_t twice = 2 * (product % columns);
                const uint64_t expected = product / columns + (twice > columns ? 1 : 0) +
                                          (twice == columns ? (product / columns) & 1u : 0);
                EXPECT_EQ(ColumnBoundary(i, span, columns), expected);
            }
        }
    }
    EXPECT_EQ(ColumnBoundary(1, 5, 2), 2u);     // 2.5
    EXPECT_EQ(ColumnBoundary(3, 55, 6), 28u);   // 27.5
    EXPECT_EQ(ColumnBoundary(3, 110, 4), 82u);  // 82.5
}

class PositionsWaveTest : public test::LibraryTest {};

// 8-bit mono at 1000 samples per second, 0..2 ms in 10 columns: the boundary of column 5 is
// 1.5 frames, which goes to 2; with the step 0.3 rounded down it would come out 1.
TEST_F(PositionsWaveTest, ColumnsAndFramesDoNotDependOnTheRoundingMode) {
    std::vector<uint8_t> sound;
    for (int i = 0; i < 100; ++i) sound.push_back(static_cast<uint8_t>(10 + 2 * i));
    WaveObject* wave = MakeWave(test::PcmFormat(1000, 1, 8), sound);
    ASSERT_NE(wave, nullptr);
    std::vector<uint8_t> nearest(10);
    ASSERT_EQ(wave->GetOverview(wave, 0, 2, 10, nearest.data()), nullptr);
    EXPECT_EQ(nearest[5], (12 + 14) / 2);
    std::vector<uint8_t> frames(200);
    ASSERT_EQ(wave->ReadFrames(wave, -7, 91, frames.data(), 200), nullptr);
    const int saved = std::fegetround();
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        std::fesetround(mode);
        std::vector<uint8_t> columns(10);
        const Status drawn = wave->GetOverview(wave, 0, 2, 10, columns.data());
        std::vector<uint8_t> read(200);
        const Status copied = wave->ReadFrames(wave, -7, 91, read.data(), 200);
        std::fesetround(saved);
        EXPECT_EQ(drawn, nullptr);
        EXPECT_EQ(columns, nearest);
        EXPECT_EQ(copied, nullptr);
        EXPECT_EQ(read, frames);
    }
    wave->Close(wave);
}

}  // namespace
}  // namespace tavi
