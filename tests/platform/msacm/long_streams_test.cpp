// Long compressed streams as ffmpeg writes them (30 s and more), decoded to their end: the wave
// holds as many frames as ffmpeg's own decode of the file, sample for sample. Short fixtures
// hide a loop that stops early; these files are made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/msacm/msacm.h"
#include "sources/corpus_compare.h"
#include "sources/decode.h"
#include "sources/temp_dir.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

class LongStreamsTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    }
};

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A WAV of `seconds` of two tones (one per channel where there are more) in `codec`, made by
// ffmpeg in `dir`.
std::string FfmpegWave(const TempDir& dir, const std::string& name, const std::string& codec,
                       uint32_t rate, uint32_t channels, int seconds,
                       const std::string& extra = "") {
    const std::string path = dir.path() + "/" + name;
    const std::string command =
        "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=330:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) +
        "' -f lavfi -i 'sine=frequency=1250:sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds) +
        "' -filter_complex '[0][1]amerge=inputs=2,pan=" + std::to_string(channels) + "c|c0=c0" +
        (channels > 1 ? "|c1=c1" : "") +
        (channels > 2 ? "|c2=0.5*c0|c3=0.1*c1|c4=0.5*c1|c5=0.3*c0" : "") + "' -c:a " + codec + " " +
        extra + " '" + path + "'";
    return Shell(command) ? path : std::string();
}

// ffmpeg's own decode of `path` to interleaved 16-bit PCM.
std::vector<uint8_t> FfmpegDecode(const std::string& path) {
    const std::string raw = path + ".raw";
    if (!Shell("ffmpeg -nostdin -y -i '" + path + "' -f s16le -c:a pcm_s16le '" + raw + "'")) {
        return {};
    }
    return corpus::ReadFile(raw);
}

std::vector<uint8_t> WaveBytes(WaveObject* wave) {
    WaveInfo info;
    if (wave->GetInfo(wave, &info) != nullptr) return {};
    std::vector<uint8_t> bytes(info.bufferBytes);
    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    if (wave->ReadPcm(wave, &format, &count, bytes.data()) != nullptr) return {};
    bytes.resize(count);
    return bytes;
}

// A row that ffmpeg's own decode of the same stream is held to: its frames and samples, 16-bit.
corpus::Row Exact16(const char* file, uint32_t rate, uint32_t channels) {
    corpus::Row row;
    row.file = file;
    row.kind = "exact";
    row.rate = rate;
    row.channels = channels;
    row.bits = 16;
    return row;
}

struct LongCase {
    const char* name;
    const char* codec;
    uint32_t rate;
    uint32_t channels;
    int seconds;
    const char* extra;
};

TEST_F(LongStreamsTest, EveryStreamDecodesToItsEndAsFfmpegDecodesIt) {
    // AC-3 at 32 and 48 kHz is where a loop that stopped when the parser took no new bytes kept
    // 8-27 % of the sound; 44.1 kHz, MP3 and MP2 are there to show the same end for the others.
    const LongCase cases[] = {
        {"ac3_48k_stereo.wav", "ac3", 48000, 2, 30, ""},
        {"ac3_32k_stereo.wav", "ac3", 32000, 2, 31, ""},
        {"ac3_44k_stereo.wav", "ac3", 44100, 2, 30, ""},
        {"ac3_48k_51.wav", "ac3", 48000, 6, 30, "-b:a 384k"},
        {"ac3_32k_51.wav", "ac3", 32000, 6, 45, "-b:a 256k"},
        {"mp3_44k_stereo.wav", "libmp3lame", 44100, 2, 40, "-b:a 128k"},
        {"mp3_48k_vbr.wav", "libmp3lame", 48000, 2, 30, "-q:a 2"},
        {"mp3_22k_mono.wav", "libmp3lame", 22050, 1, 35, "-b:a 48k"},
        {"mp2_48k_stereo.wav", "mp2", 48000, 2, 30, "-b:a 192k"},
        {"mp2_32k_stereo.wav", "mp2", 32000, 2, 33, "-b:a 128k"},
    };
    TempDir dir;
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            FfmpegWave(dir, c.name, c.codec, c.rate, c.channels, c.seconds, c.extra);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
        const std::vector<uint8_t> reference = FfmpegDecode(path);
        ASSERT_FALSE(reference.empty());
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr) << tavi::msacm::DecoderReason();
        const std::vector<uint8_t> ours = WaveBytes(wave);
        EXPECT_EQ(wave->Close(wave), nullptr);
        EXPECT_STREQ(DecodeStop(), "") << "no shortfall is reported for a whole decode";

        // The same decoder on both sides: the same frames, to the last one, and the same
        // samples but for the float-to-integer rounding.
        const size_t frameBytes = 2u * c.channels;
        EXPECT_EQ(ours.size() / frameBytes, reference.size() / frameBytes);
        EXPECT_GE(ours.size() / frameBytes, uint64_t{c.rate} * c.seconds);
        EXPECT_EQ(corpus::Compare(Exact16(c.name, c.rate, c.channels), ours, reference), "");
    }
}

TEST_F(LongStreamsTest, AnAviAudioStreamDecodesToItsEnd) {
    // AC-3 in AVIs, with video and without, as the same loop decodes them. (5.1 AC-3 AVIs lose
    // their last frame in the AVI read, before any decode.)
    const struct {
        const char* name;
        const char* video;
        uint32_t rate;
        uint32_t channels;
    } cases[] = {
        {"ac3_48k_video.avi", "-f lavfi -i testsrc=size=32x24:rate=5 -c:v mjpeg", 48000, 2},
        {"ac3_32k_audio.avi", "", 32000, 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name;
        ASSERT_TRUE(Shell(std::string("ffmpeg -nostdin -y ") + c.video +
                          " -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                          "' -t 30 -c:a ac3 -ac " + std::to_string(c.channels) + " '" + path +
                          "'"));
        const std::vector<uint8_t> reference = FfmpegDecode(path);
        ASSERT_FALSE(reference.empty());
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr) << tavi::msacm::DecoderReason();
        const std::vector<uint8_t> ours = WaveBytes(wave);
        EXPECT_EQ(wave->Close(wave), nullptr);
        // Within a frame of ffmpeg's length (1 % or 50 ms), sample for sample.
        EXPECT_EQ(corpus::Compare(Exact16(c.name, c.rate, c.channels), ours, reference), "");
    }
}

// An MP3 WAV as a wrapped .mp3 file is: the record that ffmpeg writes for MP3 (byte rate 0),
// then the file's bytes whole as the data chunk.
Bytes Mp3Wave(const Bytes& mp3, uint32_t rate, uint16_t channels) {
    Bytes record;
    Put16(record, 0x55);
    Put16(record, channels);
    Put32(record, rate);
    Put32(record, 0);
    Put16(record, 1);
    Put16(record, 0);
    Put16(record, 12);
    Put16(record, 1);     // wID: MPEG layer III
    Put32(record, 2);     // fdwFlags: padding off
    Put16(record, 418);   // nBlockSize
    Put16(record, 1);     // nFramesPerBlock
    Put16(record, 1393);  // nCodecDelay
    return Riff("WAVE", {Chunk("fmt ", record), Chunk("data", mp3)});
}

// The bytes after an ID3v2 tag at the start of `mp3`.
size_t AfterTag(const Bytes& mp3) {
    if (mp3.size() < 10 || std::memcmp(mp3.data(), "ID3", 3) != 0) return 0;
    return 10 + ((size_t{mp3[6]} << 21) | (size_t{mp3[7]} << 14) | (size_t{mp3[8]} << 7) | mp3[9]);
}

TEST_F(LongStreamsTest, AnMp3StreamResyncsPastItsTagAndABadFirstFrame) {
    TempDir dir;
    const std::string mp3 = dir.path() + "/tagged.mp3";
    // A tag larger than one conversion's source, and the encoder's Info frame after it.
    const std::string comment(70000, 'c');
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=523:sample_rate=44100:"
              "duration=30' -ac 2 -c:a libmp3lame -b:a 160k -metadata title=Tagged "
              "-metadata comment=" +
              comment + " '" + mp3 + "'"));
    const Bytes file = corpus::ReadFile(mp3);
    const size_t audio = AfterTag(file);
    ASSERT_GT(audio, size_t{70000}) << "ffmpeg wrote an ID3v2 tag";
    const std::vector<uint8_t> reference = FfmpegDecode(mp3);
    ASSERT_FALSE(reference.empty());

    Bytes cutFirstFrame = file;
    cutFirstFrame.erase(cutFirstFrame.begin() + static_cast<long>(audio),
                        cutFirstFrame.begin() + static_cast<long>(audio) + 200);
    Bytes junkFirst = file;
    const uint8_t junk[] = {0x00, 0x13, 0x37, 0xFF, 0x00, 0xFF, 0xFA, 0x00, 0x01, 0x00};
    junkFirst.insert(junkFirst.begin() + static_cast<long>(audio), junk, junk + sizeof(junk));
    const struct {
        const char* what;
        Bytes mp3;
    } cases[] = {
        {"the file whole", file},
        {"its first frame cut", cutFirstFrame},
        {"junk after the tag", junkFirst},
        {"no tag", Bytes(file.begin() + static_cast<long>(audio), file.end())},
    };
    corpus::Row row;
    row.kind = "lossy";
    row.rate = 44100;
    row.channels = 2;
    row.bits = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("wrapped.wav", Mp3Wave(c.mp3, 44100, 2));
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr) << tavi::msacm::DecoderReason();
        const std::vector<uint8_t> ours = WaveBytes(wave);
        EXPECT_EQ(wave->Close(wave), nullptr);
        row.file = c.what;
        EXPECT_EQ(corpus::Compare(row, ours, reference), "");
    }
}

}  // namespace
}  // namespace tavi::test
