// The codec manager stand-in over libavcodec: what it refuses and why, its header rules, and a
// conversion through any size of destination giving the same PCM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/msacm/msacm.h"
#include "platform/posix/testing/testing.h"

namespace tavi::test {
namespace {

namespace tt = tavi::testing;

// A WAVEFORMATEX with room for extra bytes after it.
struct Record {
    // The record is handed to the codec manager by the address of this member. The byte array
    // behind it has alignment 1, so it starts right where the format ends, which is where a reader
    // of cbSize looks for the extra bytes.
    WAVEFORMATEX format;
    uint8_t extra[32];
};

// The extra bytes must fit in the 32 the record has, as the copy does not check it. The caller
// gives blockAlign, and the byte rate follows from it: 8000 Hz with one byte a block gives 8000
// bytes a second.
Record MakeRecord(WORD tag, WORD channels, DWORD rate, WORD blockAlign, WORD bits,
                  std::vector<uint8_t> extra = {}) {
    Record r;
    std::memset(&r, 0, sizeof(r));
    r.format.wFormatTag = tag;
    r.format.nChannels = channels;
    r.format.nSamplesPerSec = rate;
    r.format.nAvgBytesPerSec = rate * blockAlign;
    r.format.nBlockAlign = blockAlign;
    r.format.wBitsPerSample = bits;
    r.format.cbSize = static_cast<WORD>(extra.size());
    if (!extra.empty()) std::memcpy(r.extra, extra.data(), extra.size());
    return r;
}

Record MuLaw(WORD channels = 1) {
    return MakeRecord(WAVE_FORMAT_MULAW, channels, 8000, channels, 8);
}

// The flag makes the tag the one field the suggestion has to keep; the others start at zero and
// are the call's to fill. The result goes out through a pointer because the tests also ask for
// formats that are refused.
WAVEFORMATEX Suggested(Record* source, MMRESULT* result) {
    WAVEFORMATEX pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    *result = acmFormatSuggest(nullptr, &source->format, &pcm, sizeof(pcm),
                               ACM_FORMATSUGGESTF_WFORMATTAG);
    return pcm;
}

class AcmStreamTest : public ::testing::Test {
  protected:
    // Faults are enabled before the skip because gtest runs TearDown even when SetUp skips, so the
    // enable and the disable stay paired.
    void SetUp() override {
        tt::FaultsEnable();
        if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    }
    void TearDown() override {
        // A test that leaves a stream open or a header prepared fails here, even when its own
        // checks passed. This covers refused opens too.
        EXPECT_EQ(tt::LedgerLive("ACM stream"), 0);
        EXPECT_EQ(tt::LedgerLive("ACM header"), 0);
        tt::FaultsDisable();
    }
};

struct Refusal {
    const char* what;
    Record record;
    bool libraryMissing;
    const char* reason;
};

TEST_F(AcmStreamTest, AFormatWithoutADecoderIsRefusedWithItsReason) {
    const Refusal cases[] = {
        {"an unknown tag", MakeRecord(0x1234, 1, 8000, 1, 8), false,
         "no decoder for format tag 0x1234"},
        {"no libavcodec", MakeRecord(WAVE_FORMAT_IMA_ADPCM, 1, 22050, 256, 4, {0xF9, 0x01}), true,
         "no decoder for IMA ADPCM (libavcodec is not installed)"},
        {"no channels", MakeRecord(WAVE_FORMAT_MULAW, 0, 8000, 1, 8), false,
         "no decoder for G.711 \xC2\xB5-law (no such rate or channel count)"},
        {"nine channels", MakeRecord(WAVE_FORMAT_ALAW, 9, 8000, 9, 8), false,
         "no decoder for G.711 A-law (no such rate or channel count)"},
        {"rate 0", MakeRecord(WAVE_FORMAT_GSM610, 1, 0, 65, 0), false,
         "no decoder for GSM 6.10 (no such rate or channel count)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Record record = c.record;
        // Armed once per case, ahead of the suggestion, and left so through the open below; the
        // disarm at the end of the loop keeps it out of the next case.
        if (c.libraryMissing) tt::FaultArm("libavcodec", 1, 1, 2);
        MMRESULT result = MMSYSERR_NOERROR;
        Suggested(&record, &result);
        EXPECT_EQ(result, ACMERR_NOTPOSSIBLE);
        EXPECT_STREQ(tavi::msacm::DecoderReason(), c.reason);
        // Opening to the PCM it would have had fails the same way.
        WAVEFORMATEX pcm =
            MakeRecord(WAVE_FORMAT_PCM, record.format.nChannels, record.format.nSamplesPerSec,
                       static_cast<WORD>(2 * record.format.nChannels), 16)
                .format;
        // A value that is not null shows that a refused open writes null to the handle, instead of
        // leaving what was there. It is never used as a stream.
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_EQ(acmStreamOpen(&stream, nullptr, &record.format, &pcm, nullptr, 0, 0, 0),
                  ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(stream, nullptr);
        EXPECT_STREQ(tavi::msacm::DecoderReason(), c.reason);
        tt::FaultsDisarm();
    }
}

TEST_F(AcmStreamTest, SuggestsSixteenBitPcmAtTheSourcesRateAndChannels) {
    Record source = MakeRecord(WAVE_FORMAT_ADPCM, 2, 44100, 2048, 4);
    MMRESULT result = MMSYSERR_ERROR;
    WAVEFORMATEX pcm = Suggested(&source, &result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    // Success must leave the reason empty, whatever an earlier refusal in the same process put
    // there.
    EXPECT_STREQ(tavi::msacm::DecoderReason(), "");
    EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.nSamplesPerSec, 44100u);
    EXPECT_EQ(pcm.wBitsPerSample, 16);
    // Two channels of two bytes make a frame of 4 bytes, and 44100 frames of 4 bytes are the
    // 176400 bytes a second below.
    EXPECT_EQ(pcm.nBlockAlign, 4);
    EXPECT_EQ(pcm.nAvgBytesPerSec, 176400u);

    // Only PCM is suggested; to anything else, and to another rate, no stream opens.
    WAVEFORMATEX other = pcm;
    other.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    EXPECT_EQ(acmFormatSuggest(nullptr, &source.format, &other, sizeof(other),
                               ACM_FORMATSUGGESTF_WFORMATTAG),
              ACMERR_NOTPOSSIBLE);
    HACMSTREAM stream = nullptr;
    // Starts again from the accepted format, so the rate is the one thing that differs and the
    // refusal can be put down to it.
    other = pcm;
    other.nSamplesPerSec = 48000;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source.format, &other, nullptr, 0, 0, 0),
              ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(
        acmStreamOpen(&stream, nullptr, &source.format, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
        MMSYSERR_NOERROR);
    EXPECT_EQ(stream, nullptr) << "a query opens nothing";
}

// Converts `source` whole through destinations of `piece` bytes.
std::vector<uint8_t> ConvertInPieces(Record* record, const std::vector<uint8_t>& source,
                                     DWORD piece) {
    MMRESULT result = MMSYSERR_NOERROR;
    WAVEFORMATEX pcm = Suggested(record, &result);
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &record->format, &pcm, nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    // ASSERT macros need a function that returns void, so a failed open is handled by hand; the
    // empty result then fails the caller's comparison.
    if (stream == nullptr) return {};
    std::vector<uint8_t> in(source);
    std::vector<uint8_t> out(piece);
    ACMSTREAMHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    header.pbSrc = in.data();
    header.cbSrcLength = static_cast<DWORD>(in.size());
    header.pbDst = out.data();
    header.cbDstLength = piece;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    std::vector<uint8_t> pcmBytes;
    size_t at = 0;
    // The bound keeps a converter that never finishes from hanging the test. Destinations of 2
    // bytes need at least 10007 calls for the 20014 bytes of PCM, well under it.
    for (int calls = 0; calls < 100000; ++calls) {
        header.pbSrc = in.data() + at;
        header.cbSrcLength = static_cast<DWORD>(in.size() - at);
        EXPECT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        EXPECT_LE(header.cbDstLengthUsed, piece);
        // A destination of 3 bytes can take one 2-byte mono frame, so at most 2 bytes may be
        // reported; 8191 bytes take at most 8190.
        EXPECT_EQ(header.cbDstLengthUsed % pcm.nBlockAlign, 0u) << "only whole frames";
        pcmBytes.insert(pcmBytes.end(), out.begin(), out.begin() + header.cbDstLengthUsed);
        at += header.cbSrcLengthUsed;
        // Both counts must be zero to stop: a call may take source without giving PCM yet, or give
        // PCM it still held without taking source.
        if (header.cbSrcLengthUsed == 0 && header.cbDstLengthUsed == 0) break;
    }
    // The loop moved the source pointer and shrank its length. Unpreparing wants the lengths the
    // header was prepared with, so they are put back first.
    header.pbSrc = in.data();
    header.cbSrcLength = static_cast<DWORD>(in.size());
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    return pcmBytes;
}

// Low byte first: 0x84 then 0x82 make 0x8284, which is 33412 unsigned and -32124 as a 16-bit
// sample.
int16_t SampleAt(const std::vector<uint8_t>& pcm, size_t index) {
    return static_cast<int16_t>(pcm[2 * index] | (pcm[2 * index + 1] << 8));
}

TEST_F(AcmStreamTest, AnySizeOfDestinationGivesTheSamePcm) {
    // G.711 mu-law: each byte is one sample, with the standard's values at its ends.
    std::vector<uint8_t> source(10007);
    // 37 is odd, so any 256 bytes in a row hold every mu-law code once, before the first four are
    // overwritten.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37);
    // 0x00 and 0x80 are the largest negative and positive codes; 0xFF and 0x7F both decode to
    // zero.
    source[0] = 0x00;
    source[1] = 0x80;
    source[2] = 0xFF;
    source[3] = 0x7F;
    Record record = MuLaw();
    // A megabyte holds all the PCM at once, which makes this the reference for the small
    // destinations.
    const std::vector<uint8_t> whole = ConvertInPieces(&record, source, 1 << 20);
    ASSERT_EQ(whole.size(), 2 * source.size());
    EXPECT_EQ(SampleAt(whole, 0), -32124);
    EXPECT_EQ(SampleAt(whole, 1), 32124);
    EXPECT_EQ(SampleAt(whole, 2), 0);
    EXPECT_EQ(SampleAt(whole, 3), 0);
    for (DWORD piece : {2u, 3u, 6u, 4096u, 8191u}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(ConvertInPieces(&record, source, piece) == whole);
    }
}

// The steps share one header and depend on their order: each refusal must leave the header fit for
// the next call.
TEST_F(AcmStreamTest, HeadersFollowThePlatformsRules) {
    Record record = MuLaw();
    MMRESULT result = MMSYSERR_NOERROR;
    WAVEFORMATEX pcm = Suggested(&record, &result);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &record.format, &pcm, nullptr, 0, 0, 0),
              MMSYSERR_NOERROR);
    std::vector<uint8_t> in(100, 0x55);
    std::vector<uint8_t> out(400);
    ACMSTREAMHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    header.pbSrc = in.data();
    header.cbSrcLength = 100;
    header.pbDst = out.data();
    header.cbDstLength = 400;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_UNPREPARED);
    ACMSTREAMHEADER small = header;
    small.cbStruct = sizeof(header) - 1;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &small, 0), MMSYSERR_INVALPARAM);
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(stream, &header, 0x1000), MMSYSERR_INVALFLAG);
    // One byte past both the prepared length and the buffer itself, so it has to be refused before
    // anything is read.
    header.cbSrcLength = 101;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM)
        << "more source than it was prepared for";
    // Less than the prepared length is allowed: 50 mu-law bytes become 50 samples, 100 bytes of
    // PCM.
    header.cbSrcLength = 50;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(header.cbSrcLengthUsed, 50u);
    EXPECT_EQ(header.cbDstLengthUsed, 100u);
    EXPECT_NE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE, 0u);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_INVALPARAM)
        << "given back with other lengths than it was prepared with";
    // The refused call left the header prepared, so with its first length back it can be released,
    // once.
    header.cbSrcLength = 100;
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), ACMERR_UNPREPARED);

    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(stream, 100, &size, 7), MMSYSERR_INVALFLAG);
    // 1000 mu-law bytes decode to 2000 bytes. The answer is a size to allocate, so more is
    // accepted and less is not.
    EXPECT_EQ(acmStreamSize(stream, 1000, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_GE(size, 2000u) << "room for what 1000 bytes decode to";
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
}  // namespace tavi::test
