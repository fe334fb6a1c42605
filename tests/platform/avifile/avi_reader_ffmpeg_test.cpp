// The AVI reader on files written by ffmpeg: the answers Windows gives, and audio bytes equal to
// what ffmpeg decodes from the same files.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/platform.h"
#include "platform/posix/testing/testing.h"
#include "sources/fixtures.h"
#include "sources/temp_dir.h"

namespace tavi::test {
namespace {

// The audio stream's bytes as the library asks for them: all of them, in one read.
Bytes ReadAudio(PAVISTREAM stream) {
    // A null buffer makes this first read a question about size: `wanted` receives the byte count
    // and nothing is copied. The sample count is the largest LONG, so the stream's end is what
    // sets the limit.
    LONG wanted = 0;
    LONG samples = 0;
    if (AVIStreamRead(stream, 0, 0x7FFFFFFF, nullptr, 0, &wanted, &samples) != AVIERR_OK) return {};
    // The 16 spare bytes leave room for the second read to return more than the first one
    // announced, which the callers' comparisons would then show. The 0xA5 fill keeps bytes that
    // were counted but not written from passing for silence.
    Bytes bytes(static_cast<size_t>(wanted) + 16, 0xA5);
    LONG got = -1;
    if (AVIStreamRead(stream, 0, static_cast<LONG>(bytes.size()), bytes.data(),
                      static_cast<LONG>(bytes.size()), &got, &samples) != AVIERR_OK) {
        // An empty result stands for a failed read. The parameterized test insists on a non-empty
        // decode first, so there a failure shows up as a mismatch.
        return {};
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

// One row for each fixture. `types` is indexed by stream number and needs `streams` entries, while
// `audio` has entries for the audio streams only.
struct Expected {
    const char* file;
    DWORD streams;
    // The file's time base: `length` counts units of scale/rate seconds, so 20 at 10/1 is two
    // seconds.
    DWORD rate, scale, length;
    std::vector<DWORD> types;
    std::vector<const char*> audio;  // the decode of each audio stream, in order
};

// Test listings show the file, not the record's bytes.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.file;
}

class AviFfmpegTest : public ::testing::TestWithParam<Expected> {
  protected:
    // Runs after the test's own releases, so a file or stream still held at this point fails the
    // test.
    void TearDown() override { EXPECT_EQ(tavi::testing::LedgerReport(), ""); }
};

TEST_P(AviFfmpegTest, AnswersAsWindowsAndGivesFfmpegsBytes) {
    const Expected& e = GetParam();
    std::string path = Fixture(e.file);
    ASSERT_FALSE(path.empty()) << "fixtures could not be made";
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFOA info;
    ASSERT_EQ(AVIFileInfoA(file, &info, sizeof(info)), AVIERR_OK);
    EXPECT_EQ(info.dwStreams, e.streams);
    EXPECT_EQ(info.dwRate, e.rate);
    EXPECT_EQ(info.dwScale, e.scale);
    EXPECT_EQ(info.dwLength, e.length);

    // Counts audio streams apart from `i`: in avi_video_audio.avi the audio is stream 1 but takes
    // `audio[0]`.
    size_t audio = 0;
    for (DWORD i = 0; i < e.streams; ++i) {
        SCOPED_TRACE(i);
        PAVISTREAM stream = nullptr;
        // Type 0 counts streams of every type, which makes `i` the stream's number in the file.
        ASSERT_EQ(AVIFileGetStream(file, &stream, 0, static_cast<LONG>(i)), AVIERR_OK);
        AVISTREAMINFOA streamInfo;
        ASSERT_EQ(AVIStreamInfoA(stream, &streamInfo, sizeof(streamInfo)), AVIERR_OK);
        EXPECT_EQ(streamInfo.fccType, e.types[i]);
        if (streamInfo.fccType == streamtypeAUDIO) {
            // A 16-byte PCM record would leave `cbSize` unset, so only `wFormatTag` and
            // `nBlockAlign`, both within the first 16 bytes, are used.
            WAVEFORMATEX format;
            LONG size = sizeof(format);
            EXPECT_EQ(AVIStreamReadFormat(stream, 0, &format, &size), AVIERR_OK);
            EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
            Bytes expected = ReadAll(Fixture(e.audio[audio++]));
            ASSERT_FALSE(expected.empty());
            Bytes got = ReadAudio(stream);
            // ffmpeg's decode holds whole samples only.
            EXPECT_EQ(got.size() / format.nBlockAlign, expected.size() / format.nBlockAlign);
            // Rounds down to whole blocks: with a block of 4, 10 bytes become 8. The comparison
            // after it is exact, so a partial block at the end of `got` fails.
            expected.resize(expected.size() / format.nBlockAlign * format.nBlockAlign);
            EXPECT_TRUE(got == expected)
                << got.size() << " bytes read, " << expected.size() << " decoded";
        }
        EXPECT_EQ(AVIStreamRelease(stream), 0u);
    }
    // Catches a row that lists more decodes than the file has audio streams.
    EXPECT_EQ(audio, e.audio.size());
    PAVISTREAM none = nullptr;
    // Numbers start at zero, so `e.streams` is one past the last stream.
    EXPECT_EQ(AVIFileGetStream(file, &none, 0, static_cast<LONG>(e.streams)), AVIERR_NODATA);
    EXPECT_EQ(AVIFileRelease(file), 0u);
}

const DWORD kVids = streamtypeVIDEO;
const DWORD kAuds = streamtypeAUDIO;

INSTANTIATE_TEST_SUITE_P(
    Files, AviFfmpegTest,
    ::testing::Values(
        Expected{"avi_video_audio.avi", 2, 10, 1, 20, {kVids, kAuds}, {"avi_video_audio.raw"}},
        // The second stream is the longer one.
        Expected{"avi_two_audio.avi",
                 2,
                 22050,
                 1,
                 33076,
                 {kAuds, kAuds},
                 {"avi_two_audio.raw", "avi_two_audio.second.raw"}},
        Expected{"avi_audio_only.avi", 1, 44100, 1, 44100, {kAuds}, {"avi_audio_only.raw"}},
        Expected{"avi_video_only.avi", 1, 10, 1, 20, {kVids}, {}}),
    [](const ::testing::TestParamInfo<Expected>& info) {
        // Cuts "avi_" and ".avi", four characters each: the 17 characters of "avi_two_audio.avi"
        // give `substr(4, 9)`, "two_audio". The dot has to go because gtest takes only letters,
        // digits and underscores in these names.
        std::string name = info.param.file;
        return name.substr(4, name.size() - 8);
    });

// The same file without its idx1: the bytes are found by walking movi.
TEST(AviFfmpegWalk, WithoutIdx1TheSameBytesAreRead) {
    Bytes file = ReadAll(Fixture("avi_video_audio.avi"));
    ASSERT_GT(file.size(), 12u);
    // Skips the RIFF id, its size and the form type, to land on the first chunk.
    size_t at = 12;
    bool cut = false;
    while (at + 8 <= file.size()) {
        uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                        (uint32_t(file[at + 7]) << 24);
        // Odd chunks are followed by a pad byte: size 5 moves on by 8 + 5 + 1 = 14. A LIST's size
        // covers its contents, so hdrl and movi are stepped over whole and only top-level ids are
        // compared.
        size_t next = at + 8 + size + (size & 1);
        if (std::memcmp(&file[at], "idx1", 4) == 0) {
            file.erase(file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(std::min(next, file.size())));
            cut = true;
            break;
        }
        at = next;
    }
    // Without a cut the file would still have its index, and the read below would prove nothing
    // about the walk.
    ASSERT_TRUE(cut);
    // The RIFF size leaves out its own 8-byte header and has to shrink with the file. It is stored
    // low byte first.
    uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));

    TempDir dir;
    PAVIFILE avi = nullptr;
    ASSERT_EQ(AVIFileOpenA(&avi, dir.Write("noindex.avi", file).c_str(), OF_READ, nullptr),
              AVIERR_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(avi, &stream, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_TRUE(ReadAudio(stream) == ReadAll(Fixture("avi_video_audio.raw")));
    AVIStreamRelease(stream);
    AVIFileRelease(avi);
}

}  // namespace
}  // namespace tavi::test
