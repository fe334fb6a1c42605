// The buffer format rules on their own: each refused row breaks one rule and names it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dsound/dsound_helpers.h"
#include "platform/format_rules.h"

namespace tavi::test {
namespace {

using dsound::CheckFormat;
using dsound::FormatProblem;
using dsound::FormatVerdict;

// Every field is given, so that a row refused by one rule keeps every other rule.
struct PlainCase {
    const char* name;
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD bits;
    // Bytes per frame, channels x bits / 8: 2 channels of 16 bits give 4. The rows for a wrong
    // block align break this product on purpose, and the others keep it.
    WORD align;
    // Usually rate x align, so 44100 x 4 gives 176400. Only 0 is refused here, and only when
    // lenient is false.
    DWORD byteRate;
    // Waives the 100 to 200000 Hz range and the refusal of byte rate 0, as the rows for 99 Hz,
    // 384000 Hz and byte rate 0 show. A rate of 0 and a wrong block align are still refused.
    bool lenient;
    FormatProblem problem;
    // Empty for accepted rows. A refused row needs real text, because a search for an empty string
    // succeeds in any phrase and would check nothing.
    const char* phrase;  // a part of the refusal's phrase
};

// Checks that the three parts of a verdict agree: no problem goes with DS_OK and an empty phrase,
// any problem with DSERR_BADFORMAT and a phrase that holds the given text. It returns void because
// the ASSERT macro inside needs that.
void ExpectVerdict(const FormatVerdict& verdict, FormatProblem problem, const char* phrase) {
    EXPECT_EQ(static_cast<int>(verdict.problem), static_cast<int>(problem));
    // Even an accepted format must carry a phrase that is not null, since both branches below read
    // it as a C string. A failure here leaves only this helper, so the caller goes on to its next
    // row.
    ASSERT_NE(verdict.phrase, nullptr);
    if (problem == FormatProblem::kNone) {
        EXPECT_EQ(verdict.result, DS_OK);
        EXPECT_STREQ(verdict.phrase, "");
    } else {
        EXPECT_EQ(verdict.result, DSERR_BADFORMAT);
        // A substring is enough, so a row pins the offending value, such as "99 Hz", and leaves
        // the rest of the wording free to change.
        EXPECT_NE(std::string(verdict.phrase).find(phrase), std::string::npos)
            << "phrase: " << verdict.phrase;
    }
}

TEST(FormatRules, PlainRecordsBreakOneRuleEach) {
    constexpr WORD kPcm = WAVE_FORMAT_PCM;
    constexpr WORD kFloat = WAVE_FORMAT_IEEE_FLOAT;
    using P = FormatProblem;
    // When adding a refused row, work out the other fields again so that they still fit. The
    // 12-bit row has align 2 x 12 / 8 = 3 and byte rate 44100 x 3 = 132300, which leaves the bit
    // depth as its one fault.
    const PlainCase cases[] = {
        {"16-bit stereo", kPcm, 2, 44100, 16, 4, 176400, false, P::kNone, ""},
        {"8-bit mono", kPcm, 1, 22050, 8, 1, 22050, false, P::kNone, ""},
        {"24-bit stereo", kPcm, 2, 48000, 24, 6, 288000, false, P::kNone, ""},
        {"32-bit mono", kPcm, 1, 48000, 32, 4, 192000, false, P::kNone, ""},
        {"32-bit float stereo", kFloat, 2, 44100, 32, 8, 352800, false, P::kNone, ""},
        {"rate 100", kPcm, 2, 100, 16, 4, 400, false, P::kNone, ""},
        {"rate 200000", kPcm, 2, 200000, 16, 4, 800000, false, P::kNone, ""},
        {"A-law tag", 6, 1, 8000, 8, 1, 8000, false, P::kTag, "0x0006"},
        {"extensible tag alone is no plain tag", 0xFFFF, 1, 8000, 8, 1, 8000, false, P::kTag,
         "0xFFFF"},
        {"12 bits", kPcm, 2, 44100, 12, 3, 132300, false, P::kBits, "12 bits"},
        {"0 bits", kPcm, 1, 44100, 0, 0, 0, false, P::kBits, "0 bits"},
        {"16-bit float", kFloat, 2, 44100, 16, 4, 176400, false, P::kBits, "16-bit float"},
        {"24-bit float", kFloat, 2, 44100, 24, 6, 264600, false, P::kBits, "24-bit float"},
        {"64-bit float", kFloat, 2, 48000, 64, 16, 768000, false, P::kNone, ""},
        {"64-bit PCM", kPcm, 1, 48000, 64, 8, 384000, false, P::kBits, "64 bits"},
        {"three channels", kPcm, 3, 44100, 16, 6, 264600, false, P::kNone, ""},
        {"5.1 24-bit", kPcm, 6, 48000, 24, 18, 864000, false, P::kNone, ""},
        {"7.1 64-bit float", kFloat, 8, 48000, 64, 64, 3072000, false, P::kNone, ""},
        {"no channels", kPcm, 0, 44100, 16, 0, 0, false, P::kChannels, "0 channels"},
        {"nine channels", kPcm, 9, 44100, 16, 18, 793800, false, P::kChannels,
         "9 channels, not 1 to 8"},
        {"block align too large", kPcm, 2, 44100, 16, 8, 352800, false, P::kBlockAlign,
         "block align 8 is not channels x bytes per sample (4)"},
        {"block align too small", kPcm, 2, 44100, 16, 2, 88200, false, P::kBlockAlign,
         "block align 2"},
        {"rate 99", kPcm, 2, 99, 16, 4, 396, false, P::kRate, "99 Hz"},
        {"rate 200001", kPcm, 2, 200001, 16, 4, 800004, false, P::kRate, "200001 Hz"},
        {"rate 0", kPcm, 2, 0, 16, 4, 0, false, P::kRate, "0 Hz"},
        {"byte rate 0", kPcm, 2, 44100, 16, 4, 0, false, P::kByteRate, "byte rate 0"},
        // DirectSound keeps any other byte rate as it is given (measured under Wine).
        {"byte rate off by one", kPcm, 2, 44100, 16, 4, 176401, false, P::kNone, ""},
        {"byte rate of mono for stereo", kPcm, 2, 44100, 16, 4, 88200, false, P::kNone, ""},
        {"byte rate 1000", kPcm, 2, 44100, 16, 4, 1000, false, P::kNone, ""},
        {"float byte rate three times over", kFloat, 2, 48000, 32, 8, 1152000, false, P::kNone, ""},
        {"lenient: rate 99", kPcm, 2, 99, 16, 4, 396, true, P::kNone, ""},
        {"lenient: rate 384000", kPcm, 2, 384000, 16, 4, 1536000, true, P::kNone, ""},
        {"lenient: byte rate 0", kPcm, 2, 44100, 16, 4, 0, true, P::kNone, ""},
        {"lenient: rate 0", kPcm, 2, 0, 16, 4, 0, true, P::kRate, "0 Hz"},
        {"lenient: block align still checked", kPcm, 2, 44100, 16, 8, 0, true, P::kBlockAlign,
         "block align 8"},
    };
    for (const PlainCase& c : cases) {
        // The checks sit in a shared helper and fail at the same place for every row, so this name
        // is what tells which row failed.
        SCOPED_TRACE(c.name);
        WAVEFORMATEX f;
        // No column sets cbSize, so it stays 0 from here, as fits a plain record with no extra
        // bytes.
        std::memset(&f, 0, sizeof(f));
        f.wFormatTag = c.tag;
        f.nChannels = c.channels;
        f.nSamplesPerSec = c.rate;
        f.nAvgBytesPerSec = c.byteRate;
        f.nBlockAlign = c.align;
        f.wBitsPerSample = c.bits;
        uint8_t record[sizeof(f)];
        std::memcpy(record, &f, sizeof(f));
        ExpectVerdict(CheckFormat(f, record, sizeof(record), c.lenient), c.problem, c.phrase);
    }
}

// Each row starts from a valid 48 kHz stereo 24-bit record and changes it through a function, so a
// row states only what differs from a good record.
TEST(FormatRules, ExtensibleRecordsBreakOneRuleEach) {
    using P = FormatProblem;
    const struct {
        const char* name;
        // Edits the record in place or replaces it whole, and may lower the byte count handed to
        // CheckFormat. The lambdas must capture nothing, or they would not convert to this plain
        // function pointer.
        void (*change)(Extensible&, size_t* recordBytes);
        FormatProblem problem;
        const char* phrase;
    } cases[] = {
        {"24-bit stereo", [](Extensible&, size_t*) {}, P::kNone, ""},
        {"32-bit float", [](Extensible& e, size_t*) { e = ExtensibleFloat(48000, 2); }, P::kNone,
         ""},
        {"20 valid bits of 24", [](Extensible& e, size_t*) { e.validBits = 20; }, P::kNone, ""},
        {"valid bits 0: all", [](Extensible& e, size_t*) { e.validBits = 0; }, P::kNone, ""},
        {"cbSize 21", [](Extensible& e, size_t*) { e.format.cbSize = 21; }, P::kShortRecord,
         "cbSize 21"},
        {"record cut short", [](Extensible&, size_t* bytes) { *bytes = 39; }, P::kShortRecord,
         "39 bytes"},
        {"unknown SubFormat", [](Extensible& e, size_t*) { e.subFormat.Data4[7] ^= 1; },
         P::kSubFormat, "SubFormat"},
        {"A-law SubFormat", [](Extensible& e, size_t*) { e.subFormat.Data1 = 6; }, P::kSubFormat,
         "00000006"},
        {"25 valid bits of 24", [](Extensible& e, size_t*) { e.validBits = 25; }, P::kValidBits,
         "25 valid bits"},
        {"24-bit float", [](Extensible& e, size_t*) { e.subFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT; },
         P::kBits, "24-bit float"},
        {"12 bits", [](Extensible& e, size_t*) { e = ExtensiblePcm(44100, 2, 12); }, P::kBits,
         "12 bits"},
        {"5.1 with its mask",
         [](Extensible& e, size_t*) {
             e = ExtensiblePcm(48000, 6, 24);
             // Six bits for six channels, so mask and channel count agree.
             e.channelMask = 0x3F;
         },
         P::kNone, ""},
        {"fewer speakers than channels",
         [](Extensible& e, size_t*) {
             e = ExtensiblePcm(48000, 4, 16);
             // Two speakers for four channels: a mask that names too few is accepted.
             e.channelMask = 0x3;
         },
         P::kNone, ""},
        {"mask 0", [](Extensible& e, size_t*) { e.channelMask = 0; }, P::kNone, ""},
        {"nine channels", [](Extensible& e, size_t*) { e = ExtensiblePcm(44100, 9, 16); },
         P::kChannels, "9 channels"},
        {"more speakers than channels", [](Extensible& e, size_t*) { e.channelMask = 0x7; },
         P::kNone, ""},
        {"all 18 speakers for stereo", [](Extensible& e, size_t*) { e.channelMask = 0x3FFFF; },
         P::kNone, ""},
        {"a bit past the speaker positions",
         [](Extensible& e, size_t*) { e.channelMask = 0x40001; }, P::kChannelMask, "0x40001"},
        {"SPEAKER_ALL", [](Extensible& e, size_t*) { e.channelMask = 0x80000000u; },
         P::kChannelMask, "0x80000000"},
        {"64-bit float",
         [](Extensible& e, size_t*) {
             e = ExtensiblePcm(48000, 2, 64);
             // Turns the 64-bit PCM record into float by its SubFormat alone. The depth is
             // accepted for float, while the plain table refuses it for PCM.
             e.subFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
         },
         P::kNone, ""},
        {"block align off",
         [](Extensible& e, size_t*) {
             e.format.nBlockAlign = 4;
             // Follows the wrong align of 4, where 2 channels x 3 bytes need 6, so the byte rate
             // agrees with the field under test.
             e.format.nAvgBytesPerSec = 48000 * 4;
         },
         P::kBlockAlign, "block align 4"},
        {"rate 200001", [](Extensible& e, size_t*) { e = ExtensiblePcm(200001, 2, 16); }, P::kRate,
         "200001 Hz"},
        {"byte rate off by one", [](Extensible& e, size_t*) { e.format.nAvgBytesPerSec += 1; },
         P::kNone, ""},
        {"byte rate 0", [](Extensible& e, size_t*) { e.format.nAvgBytesPerSec = 0; }, P::kByteRate,
         "byte rate 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Extensible e = ExtensiblePcm(48000, 2, 24);
        size_t bytes = sizeof(e);
        // Must run before the copy below, or the record's bytes would miss the row's change.
        c.change(e, &bytes);
        uint8_t record[sizeof(e)];
        std::memcpy(record, &e, sizeof(e));
        // The length may be less than the array holds: the row with 39 bytes still copies the full
        // record and only claims a shorter one.
        ExpectVerdict(CheckFormat(e.format, record, bytes), c.problem, c.phrase);
    }
}

TEST(FormatRules, ChannelMasksOfPlainAndExtensibleRecords) {
    const struct {
        const char* name;
        WORD channels;
        bool extensible;
        // Written into the record for every row, but the plain rows leave it 0 and expect the
        // default for their channel count.
        DWORD ownMask;
        DWORD expected;
    } cases[] = {
        {"plain mono: centre", 1, false, 0, 0x4},
        {"plain stereo", 2, false, 0, 0x3},
        {"plain 3.0", 3, false, 0, 0x7},
        {"plain quad", 4, false, 0, 0x33},
        {"plain 5.0", 5, false, 0, 0x37},
        {"plain 5.1", 6, false, 0, 0x3F},
        {"plain 6.1", 7, false, 0, 0x13F},
        {"plain 7.1", 8, false, 0, 0x63F},
        {"extensible 5.1 with side surrounds", 6, true, 0x60F, 0x60F},
        {"extensible mono on the left", 1, true, 0x1, 0x1},
        {"extensible mask 0: the default", 6, true, 0, 0x3F},
        // Channels take the lowest bits; the surplus names no one.
        {"extensible stereo over 7.1's mask", 2, true, 0x63F, 0x3},
        {"extensible 3 channels over all 18 speakers", 3, true, 0x3FFFF, 0x7},
        {"extensible mono over side speakers", 1, true, 0x600, 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Extensible e = ExtensiblePcm(48000, c.channels, 16);
        e.channelMask = c.ownMask;
        // A plain row keeps the rate, block align and byte rate already built and changes only the
        // tag and cbSize, so CheckFormat still accepts it.
        if (!c.extensible) {
            e.format.wFormatTag = WAVE_FORMAT_PCM;
            e.format.cbSize = 0;
        }
        uint8_t record[sizeof(e)];
        std::memcpy(record, &e, sizeof(e));
        // The mask is asked only of a format that passed the rules. A failure here ends the whole
        // test, so later rows do not run.
        ASSERT_EQ(CheckFormat(e.format, record, sizeof(record)).problem, FormatProblem::kNone);
        // For stereo over 0x63F the two lowest set bits are 0x1 and 0x2, giving 0x3. For mono over
        // 0x600 the lowest set bit is 0x200.
        EXPECT_EQ(dsound::ChannelMaskOf(e.format, record), c.expected);
        // Each default names one speaker per channel.
        EXPECT_EQ(__builtin_popcount(dsound::DefaultChannelMask(c.channels)), c.channels);
    }
    // Counts just outside 1 to 8 have no default layout and give 0.
    EXPECT_EQ(dsound::DefaultChannelMask(0), 0u);
    EXPECT_EQ(dsound::DefaultChannelMask(9), 0u);
}

TEST(FormatRules, AnExtensibleTagWithoutItsRecordIsShort) {
    Extensible e = ExtensiblePcm(48000, 2, 24);
    // The header itself is valid and only the record is absent, so the length of 0 has to be
    // refused without reading through the null pointer.
    ExpectVerdict(CheckFormat(e.format, nullptr, 0), FormatProblem::kShortRecord, "0 bytes");
}

}  // namespace
}  // namespace tavi::test
