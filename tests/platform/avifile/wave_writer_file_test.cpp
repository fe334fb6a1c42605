// The WAVE writer behind AVIFileOpenA: the files it writes, read back byte by byte and by
// libsndfile, and the calls it refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/avifile/avifile_api.h"
#include "platform/posix/testing/testing.h"
#include "samples/scratch_files.h"

namespace tavi::test {
namespace {

// Builds the 16 bytes of a PCMWAVEFORMAT, low byte first, with format tag 1. Block size and byte
// rate are derived: 2 channels of 16 bits at 44100 give a block of 4 and 176400 bytes per second.
// Tests change byte 0 for another tag or append `cbSize` and extra bytes.
std::vector<uint8_t> PcmRecord(uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    uint32_t avg = rate * block;
    return {1,
            0,
            static_cast<uint8_t>(channels),
            static_cast<uint8_t>(channels >> 8),
            static_cast<uint8_t>(rate),
            static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate >> 16),
            static_cast<uint8_t>(rate >> 24),
            static_cast<uint8_t>(avg),
            static_cast<uint8_t>(avg >> 8),
            static_cast<uint8_t>(avg >> 16),
            static_cast<uint8_t>(avg >> 24),
            static_cast<uint8_t>(block),
            static_cast<uint8_t>(block >> 8),
            static_cast<uint8_t>(bits),
            static_cast<uint8_t>(bits >> 8)};
}

// Test data that shows lost, repeated or moved bytes. `i * 37` alone would repeat every 256 bytes,
// so `i >> 8` shifts each further block by one. Seed 3 starts 3, 40, 77.
std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 8));
    return out;
}

// The header of an audio stream whose sample size is 1 whatever format is set later. That is why
// these tests give positions and sample counts to AVIStreamWrite in bytes, for 16-bit stereo as
// well.
AVISTREAMINFOA AudioStream(uint32_t rate) {
    AVISTREAMINFOA info;
    // Every field not set below has to be zero and not stack contents.
    std::memset(&info, 0, sizeof(info));
    info.fccType = streamtypeAUDIO;
    info.dwScale = 1;
    info.dwRate = rate;
    info.dwSampleSize = 1;
    info.dwQuality = 10000;
    return info;
}

class WaveWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test writes without its
        // scratch directory.
        ASSERT_TRUE(dir_.ok());
        tavi::testing::FaultsEnable();
        AVIFileInit();
    }
    void TearDown() override {
        AVIFileExit();
        // Read after AVIFileExit and after the test's own releases, so anything reported is an
        // object that a test or the library failed to let go.
        EXPECT_EQ(tavi::testing::LedgerReport(), "") << "AVIFile objects left alive";
        tavi::testing::FaultsDisable();
    }

    // Opens `name` in the scratch directory for writing and adds an audio stream.
    void OpenWithStream(const std::string& name, PAVIFILE* file, PAVISTREAM* stream,
                        uint32_t rate = 8000) {
        // Results go out through pointers because ASSERT macros need a function that returns void.
        ASSERT_EQ(AVIFileOpenA(file, dir_.Path(name).c_str(), OF_WRITE | OF_CREATE, nullptr),
                  AVIERR_OK);
        AVISTREAMINFOA info = AudioStream(rate);
        // The stream has no format yet. Each test sets its own, and the refusal of data before a
        // format depends on this state.
        ASSERT_EQ(AVIFileCreateStreamA(*file, stream, &info), AVIERR_OK);
    }

    ScratchDir dir_;
};

// One file to write. The expected data is the joined writes and the expected format chunk is
// `format` itself, so only the frame count has to be stated.
struct WrittenCase {
    const char* name;
    std::vector<uint8_t> format;  // the record handed to AVIStreamSetFormat
    std::vector<size_t> writes;   // byte counts of successive AVIStreamWrite calls
    int64_t factFrames = -1;      // the "fact" chunk's frame count; -1: no "fact" (PCM)
};

// Writes each case through the API, then parses the raw file. Format bytes, data bytes, the RIFF
// size, the fact chunk and the padding are checked apart from each other, so a failure points at
// the part that is wrong.
TEST_F(WaveWriterTest, FileHoldsTheFormatAsSetAndExactlyTheBytesWritten) {
    std::vector<uint8_t> extensible = PcmRecord(2, 48000, 16);
    // 18 bytes in all. The format chunk must keep the two trailing zeros and not shrink to the 16
    // bytes of plain PCM.
    extensible.insert(extensible.end(), {0, 0});  // WAVEFORMATEX, cbSize 0
    std::vector<uint8_t> oddRecord = PcmRecord(1, 22050, 8);
    // An odd format chunk needs a pad byte after it; without one, the chunks that follow would
    // start at an odd offset and not be found.
    oddRecord.insert(oddRecord.end(), {1, 0, 0x5A});  // cbSize 1 and one extra byte: 19 bytes
    std::vector<uint8_t> floatRecord = PcmRecord(2, 48000, 32);
    // Only the tag changes. The block is 2 * 32 / 8 = 8 bytes, which is why the float rows count
    // their bytes in eights.
    floatRecord[0] = 3;                             // WAVE_FORMAT_IEEE_FLOAT
    floatRecord.insert(floatRecord.end(), {0, 0});  // cbSize 0
    std::vector<uint8_t> oddFloat = PcmRecord(1, 44100, 32);
    oddFloat[0] = 3;
    oddFloat.insert(oddFloat.end(), {1, 0, 0x5A});
    // Fact counts whole frames over all writes: 800 + 168 bytes are 968, or 121 frames of 8. A
    // partial frame is not counted but its bytes are kept: 29 bytes give 3 frames and 29 bytes of
    // data. The row of 3, 4, 0 and 7 bytes passes through an odd total, so padding must not stay
    // between writes, and an empty write must succeed.
    const std::vector<WrittenCase> cases = {
        {"pcm16 stereo, one write", PcmRecord(2, 44100, 16), {4000}},
        {"pcm8 mono, odd size", PcmRecord(1, 8000, 8), {1001}},
        {"pcm8 mono, no data", PcmRecord(1, 8000, 8), {}},
        {"several writes, odd then even", PcmRecord(1, 11025, 8), {3, 4, 0, 7}},
        {"waveformatex record", extensible, {640}},
        {"odd record padded", oddRecord, {5}},
        {"pcm24", PcmRecord(2, 96000, 24), {6 * 50}},
        {"float stereo: fact counts the frames", floatRecord, {8 * 100, 8 * 21}, 121},
        {"float, a partial frame", floatRecord, {8 * 3 + 5}, 3},
        {"float, no data", floatRecord, {}, 0},
        {"odd float record padded before fact", oddFloat, {4 * 7}, 7},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one name, so each open must also discard the previous file. Remains of
        // the 4000-byte case behind the 1001-byte one would break the RIFF size check.
        std::string path = dir_.Path("case.WAV");
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        OpenWithStream("case.WAV", &file, &stream);
        // The call takes a non-const pointer, hence the cast; the comparison with `c.format` at
        // the end would show a change to either side.
        ASSERT_EQ(AVIStreamSetFormat(stream, 0, const_cast<uint8_t*>(c.format.data()),
                                     static_cast<LONG>(c.format.size())),
                  AVIERR_OK);
        std::vector<uint8_t> all;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // A different seed for each write, so writes stored in the wrong order do not compare
            // equal.
            std::vector<uint8_t> bytes = Pattern(c.writes[i], static_cast<uint8_t>(i * 11));
            // -1 is no valid count, so an output left unset is noticed, even for the write of zero
            // bytes.
            LONG samples = -1;
            LONG written = -1;
            // The position is the number of bytes so far, which makes each write an append.
            ASSERT_EQ(AVIStreamWrite(stream, static_cast<LONG>(all.size()),
                                     static_cast<LONG>(bytes.size()), bytes.data(),
                                     static_cast<LONG>(bytes.size()), 0, &samples, &written),
                      AVIERR_OK);
            EXPECT_EQ(written, static_cast<LONG>(bytes.size()));
            EXPECT_EQ(samples, static_cast<LONG>(bytes.size()));
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        // Both references go before the file is read back, so the checks see its final state.
        AVIStreamRelease(stream);
        AVIFileRelease(file);

        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(path, &raw));
        WaveFileParts parts = ParseWaveFile(raw);
        ASSERT_TRUE(parts.ok);
        // The RIFF size excludes its own 8-byte header but includes any pad byte at the end.
        EXPECT_EQ(parts.riffSize, raw.size() - 8);
        EXPECT_EQ(parts.format, c.format);
        EXPECT_EQ(parts.data, all);
        // Checked both ways: PCM rows must have no fact chunk, and the float row without data must
        // have one that says 0.
        EXPECT_EQ(parts.hasFact, c.factFrames >= 0);
        if (c.factFrames >= 0) {
            EXPECT_EQ(parts.factFrames, static_cast<uint32_t>(c.factFrames));
        }
        if (all.size() % 2 != 0) {
            EXPECT_TRUE(parts.padded);
        }
    }
}

// Reads the files with an independent library, so a mistake shared by the writer and the tests'
// own parser would still come out.
TEST_F(WaveWriterTest, LibsndfileReadsBackFormatAndSamples) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        int subtype;
        // A whole number of frames in each row: 4 * 4410 bytes are 4410 frames of 16-bit stereo, a
        // tenth of a second.
        size_t bytes;
    };
    const Case cases[] = {{1, 8000, 8, SF_FORMAT_PCM_U8, 8000},
                          {2, 44100, 16, SF_FORMAT_PCM_16, 4 * 4410},
                          {2, 48000, 32, SF_FORMAT_PCM_32, 8 * 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        OpenWithStream("sf.wav", &file, &stream, c.rate);
        std::vector<uint8_t> format = PcmRecord(c.channels, c.rate, c.bits);
        ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 16), AVIERR_OK);
        std::vector<uint8_t> bytes = Pattern(c.bytes, 3);
        // Null for both counters: a caller that does not want the counts may leave them out.
        ASSERT_EQ(AVIStreamWrite(stream, 0, static_cast<LONG>(c.bytes), bytes.data(),
                                 static_cast<LONG>(c.bytes), 0, nullptr, nullptr),
                  AVIERR_OK);
        // The opposite release order to the test above. The file must be complete only once the
        // stream has gone too, so `sf_open` has to come after both.
        AVIFileRelease(file);  // the stream keeps the file open until it goes too
        AVIStreamRelease(stream);

        SF_INFO info;
        // sf_open expects `format` to be zero when it opens a file for reading.
        std::memset(&info, 0, sizeof(info));
        SNDFILE* sf = sf_open(dir_.Path("sf.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
        // 17640 bytes over a block of 2 * 16 / 8 = 4 make 4410 frames.
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.bytes / (c.channels * c.bits / 8)));
        // Asks for 16 bytes more than were written, so surplus data in the file would raise the
        // count. sf_read_raw works in whole frames, and 16 is a multiple of the blocks used here:
        // 1, 4 and 8.
        std::vector<uint8_t> back(c.bytes + 16);
        EXPECT_EQ(sf_read_raw(sf, back.data(), static_cast<sf_count_t>(back.size())),
                  static_cast<sf_count_t>(c.bytes));
        back.resize(c.bytes);
        EXPECT_EQ(back, bytes);
        sf_close(sf);
    }
}

// Each case makes one call that must be refused, on a fresh file that already has an audio stream
// but no format.
TEST_F(WaveWriterTest, RefusesWhatAWaveFileCannotHold) {
    std::vector<uint8_t> format = PcmRecord(1, 8000, 8);
    uint8_t byte = 7;
    struct Case {
        const char* name;
        // Does any preparation the case needs and returns the result of the refused call.
        // Preparation is checked inside the lambda, so a failure there is not mistaken for the
        // refusal.
        std::function<HRESULT(PAVIFILE, PAVISTREAM)> call;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"a video stream",
         [](PAVIFILE file, PAVISTREAM) {
             AVISTREAMINFOA info = AudioStream(8000);
             // Everything else in `info` is valid, so the type alone causes the refusal.
             info.fccType = streamtypeVIDEO;
             // A non-null dummy, to prove that the refused call clears the output.
             PAVISTREAM other = reinterpret_cast<PAVISTREAM>(1);
             HRESULT result = AVIFileCreateStreamA(file, &other, &info);
             EXPECT_EQ(other, nullptr);
             return result;
         },
         AVIERR_UNSUPPORTED},
        {"a second audio stream",
         [](PAVIFILE file, PAVISTREAM) {
             // The same header that OpenWithStream used with success; only the stream already in
             // the file makes the difference.
             AVISTREAMINFOA info = AudioStream(8000);
             PAVISTREAM other = nullptr;
             return AVIFileCreateStreamA(file, &other, &info);
         },
         AVIERR_UNSUPPORTED},
        {"data before a format",
         [&](PAVIFILE, PAVISTREAM stream) {
             return AVIStreamWrite(stream, 0, 1, &byte, 1, 0, nullptr, nullptr);
         },
         AVIERR_BADFORMAT},
        {"a format shorter than PCMWAVEFORMAT",
         [&](PAVIFILE, PAVISTREAM stream) {
             // 14 bytes stop just before the bits per sample, which take bytes 14 and 15.
             return AVIStreamSetFormat(stream, 0, format.data(), 14);
         },
         AVIERR_BADSIZE},
        {"a format not at position 0",
         [&](PAVIFILE, PAVISTREAM stream) {
             return AVIStreamSetFormat(stream, 5, format.data(), 16);
         },
         AVIERR_UNSUPPORTED},
        {"a format change after data",
         [&](PAVIFILE, PAVISTREAM stream) {
             // The format set again later is the same one, so the refusal must come from the byte
             // already written and not from the format's content.
             EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 16), AVIERR_OK);
             EXPECT_EQ(AVIStreamWrite(stream, 0, 1, &byte, 1, 0, nullptr, nullptr), AVIERR_OK);
             return AVIStreamSetFormat(stream, 0, format.data(), 16);
         },
         AVIERR_UNSUPPORTED},
        {"a negative byte count",
         [&](PAVIFILE, PAVISTREAM stream) {
             // A format has to be in place first, or the answer would be BADFORMAT and the byte
             // count would not be tested. The null buffer case below needs it for the same reason.
             EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 16), AVIERR_OK);
             return AVIStreamWrite(stream, 0, 1, &byte, -1, 0, nullptr, nullptr);
         },
         AVIERR_BADPARAM},
        {"bytes from nowhere",
         [&](PAVIFILE, PAVISTREAM stream) {
             EXPECT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 16), AVIERR_OK);
             return AVIStreamWrite(stream, 0, 4, nullptr, 4, 0, nullptr, nullptr);
         },
         AVIERR_BADPARAM},
        {"reading the stream back",
         [&](PAVIFILE, PAVISTREAM stream) {
             // The stream belongs to a file opened for writing, and this writer offers no way to
             // read the data back.
             uint8_t into[4];
             return AVIStreamRead(stream, 0, 4, into, 4, nullptr, nullptr);
         },
         AVIERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        // Opened anew for each case, because a format or data left by one case would change the
        // answer to the next.
        OpenWithStream("refuse.WAV", &file, &stream);
        EXPECT_EQ(c.call(file, stream), c.expected);
        // Released after refused calls too; TearDown then shows that no refusal left an object
        // behind.
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
}

// Only the last extension counts: "d.tmp.wav" is accepted and "g.wav.txt" is not. A name with no
// handler gives REGDB_E_CLASSNOTREG.
TEST_F(WaveWriterTest, HandlerChosenByTheExtensionInAnyCase) {
    struct Case {
        const char* name;
        HRESULT expected;
    };
    const Case cases[] = {{"a.wav", AVIERR_OK},
                          {"b.WAV", AVIERR_OK},
                          {"c.wAv", AVIERR_OK},
                          {"d.tmp.wav", AVIERR_OK},
                          {"e.avi", REGDB_E_CLASSNOTREG},
                          {"f", REGDB_E_CLASSNOTREG},
                          {"g.wav.txt", REGDB_E_CLASSNOTREG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PAVIFILE file = nullptr;
        EXPECT_EQ(AVIFileOpenA(&file, dir_.Path(c.name).c_str(), OF_WRITE | OF_CREATE, nullptr),
                  c.expected);
        // The pointer must be set exactly when the open succeeds.
        EXPECT_EQ(file != nullptr, c.expected == AVIERR_OK);
        AVIFileRelease(file);
    }
    PAVIFILE file = nullptr;
    // The extension finds the handler here, but the directory does not exist, so the failure is
    // FILEOPEN and not a missing class.
    EXPECT_EQ(
        AVIFileOpenA(&file, dir_.Path("missing/dir/x.wav").c_str(), OF_WRITE | OF_CREATE, nullptr),
        AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
}

TEST_F(WaveWriterTest, FailedWriteLeavesTheFileAsTheLastGoodCallLeftIt) {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    OpenWithStream("keep.WAV", &file, &stream);
    std::vector<uint8_t> format = PcmRecord(1, 8000, 8);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), 16), AVIERR_OK);
    // An odd length, so the finished file carries a pad byte just where the second write would
    // continue.
    std::vector<uint8_t> first = Pattern(101, 1);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 101, first.data(), 101, 0, nullptr, nullptr), AVIERR_OK);
    // Armed after the first write has succeeded, so that the second is the one to fail.
    tavi::testing::FaultArm("WaveFile::write", 1, AVIERR_FILEWRITE);
    std::vector<uint8_t> second = Pattern(50, 2);
    LONG written = -1;
    EXPECT_EQ(AVIStreamWrite(stream, 101, 50, second.data(), 50, 0, nullptr, &written),
              AVIERR_FILEWRITE);
    // A failed write must report zero bytes, replacing the -1 set above.
    EXPECT_EQ(written, 0);

    // Already complete before any release.
    std::vector<uint8_t> raw;
    // Read while the stream and file are still open. This passes only if each write leaves correct
    // sizes in the headers on disk; leaving them to the release would break it.
    ASSERT_TRUE(ReadBytes(dir_.Path("keep.WAV"), &raw));
    WaveFileParts parts = ParseWaveFile(raw);
    ASSERT_TRUE(parts.ok);
    // None of the 50 bytes of the failed write may appear.
    EXPECT_EQ(parts.data, first);

    AVISTREAMINFOA info;
    ASSERT_EQ(AVIStreamInfoA(stream, &info, sizeof(info)), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeAUDIO);
    EXPECT_EQ(info.dwRate, 8000u);
    // The length also stays at the first write's 101 samples, which are bytes here. A length
    // advanced before the failure would read 151.
    EXPECT_EQ(info.dwLength, 101u);
    uint8_t back[32] = {};
    // In as the room available, 32, and out as the 16 bytes of the format that was set.
    LONG size = sizeof(back);
    ASSERT_EQ(AVIStreamReadFormat(stream, 0, back, &size), AVIERR_OK);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), format);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

}  // namespace
}  // namespace tavi::test
