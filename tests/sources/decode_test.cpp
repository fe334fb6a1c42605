// Compressed sources decoded to PCM: a decode error keeps what came before it, a stream that
// decodes to nothing is no sound, a record's cbSize that runs past its chunk is cut to it, and
// the size of MP3 frames from their first header.
#include "sources/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/msacm/msacm.h"
#include "sources/codec_corpus.h"
#include "sources/riff_image.h"
#include "sources/temp_dir.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

// A corpus file's format record and its data, copied.
struct Source {
    WaveFormatCopy format;
    Bytes data;
    Bytes image;
    // Where the format record starts within the image, so that a test can alter one of its fields
    // in the file's bytes.
    size_t formatAt = 0;
};

// When no wave chunks are found, data stays empty; the tests assert on that before they use the
// format.
Source LoadSource(const std::string& file) {
    Source source;
    source.image = corpus::ReadFile(CorpusDir() + "/" + file);
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
    uint32_t formatBytes = 0;
    if (FindWaveChunks(source.image.data(), source.image.size(), &format, &data, &dataBytes,
                       &formatBytes) == 0) {
        return source;
    }
    CopyWaveFormat(format, formatBytes, &source.format);
    source.data.assign(data, data + dataBytes);
    // The chunk pointers point into the image, so subtracting its start gives the offset.
    source.formatAt = static_cast<size_t>(format - source.image.data());
    return source;
}

// Skips before the test body runs when the corpus or libavcodec is absent, so LoadSource can count
// on files being there.
class DecodeTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (CorpusDir().empty()) GTEST_SKIP() << "the corpus could not be made";
        if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    }
};

TEST_F(DecodeTest, ADecodeErrorKeepsWhatCameBeforeIt) {
    Source source = LoadSource("sox_ms_adpcm_stereo.wav");
    ASSERT_FALSE(source.data.empty());
    const size_t block = source.format.format.nBlockAlign;
    // The samples per block follow the 18-byte WAVEFORMATEX as a little-endian word: bytes F4 03
    // would mean 244 + 3 * 256 = 1012.
    const uint32_t samplesPerBlock = source.format.bytes[18] | (source.format.bytes[19] << 8);
    ASSERT_GT(samplesPerBlock, 0u);
    DecodedPcm whole;
    ASSERT_EQ(DecodeToPcm(source.format, source.data.data(), source.data.size(), &whole), nullptr);

    // An MS ADPCM block starts with its predictor index, 0 to 6.
    for (size_t broken : {size_t(0), size_t(5)}) {
        SCOPED_TRACE("block " + std::to_string(broken) + " broken");
        Bytes data = source.data;
        // 0x40 is 64, far outside the valid indexes, and it replaces the first byte of the chosen
        // block only.
        data[broken * block] = 0x40;
        DecodedPcm pcm;
        Status message = DecodeToPcm(source.format, data.data(), data.size(), &pcm);
        // The reason is set even when the decode counts as a success, as it does for block 5.
        EXPECT_NE(std::string(tavi::msacm::DecoderReason()).find("MS ADPCM: decode error after"),
                  std::string::npos)
            << tavi::msacm::DecoderReason();
        if (broken == 0) {
            EXPECT_EQ(message, status::kNoSound) << "nothing decoded is no sound";
            EXPECT_EQ(pcm.block, nullptr);
            continue;
        }
        ASSERT_EQ(message, nullptr);
        // A stereo frame of 16-bit samples takes 4 bytes. At 1012 samples per block, five blocks
        // would give 5 * 1012 * 4 = 20240 bytes.
        EXPECT_EQ(pcm.bytes, broken * samplesPerBlock * 4u);
        EXPECT_EQ(std::memcmp(pcm.block, whole.block, pcm.bytes), 0) << "the prefix is the same";
        // The decoded block belongs to the caller, who releases it with free; the case for block 0
        // has none to release.
        std::free(pcm.block);
    }
    std::free(whole.block);
}

TEST_F(DecodeTest, AFormatWithoutADecoderOrDataIsNoSound) {
    Source source = LoadSource("sox_ima_adpcm.wav");
    ASSERT_FALSE(source.data.empty());
    DecodedPcm pcm;
    WaveFormatCopy unknown = source.format;
    // Only the tag differs from a format that decodes, so the refusal can come from nothing else.
    unknown.format.wFormatTag = 0x4321;
    EXPECT_EQ(DecodeToPcm(unknown, source.data.data(), source.data.size(), &pcm), status::kNoSound);
    EXPECT_STREQ(tavi::msacm::DecoderReason(), "no decoder for format tag 0x4321");
    // Here the format is a known one and the length is zero, which ends in the same status.
    EXPECT_EQ(DecodeToPcm(source.format, source.data.data(), 0, &pcm), status::kNoSound);
    EXPECT_EQ(pcm.block, nullptr);
}

TEST_F(DecodeTest, ACbSizePastTheFormatChunkIsCutToIt) {
    Source source = LoadSource("sox_ima_adpcm.wav");
    ASSERT_FALSE(source.data.empty());
    TempDir dir;
    Bytes lying = source.image;
    // cbSize is at offset 16 of the record. Taken at its word, it would make the record 18 + 200 =
    // 218 bytes long, well past the 20 in the chunk.
    lying[source.formatAt + 16] = 0xC8;  // cbSize 200 in a 20-byte record
    const std::string path = dir.Write("lying.wav", lying);
    WaveObject* honest = AudioOpenWave(0, 0, (CorpusDir() + "/sox_ima_adpcm.wav").c_str());
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(honest, nullptr);
    ASSERT_NE(wave, nullptr);
    // The untouched file is the yardstick: cutting the record must leave the decoded size as it
    // was.
    EXPECT_EQ(StateOf(wave)->bufferBytes, StateOf(honest)->bufferBytes);
    EXPECT_EQ(wave->Close(wave), nullptr);
    EXPECT_EQ(honest->Close(honest), nullptr);
}

// One header to parse, a frame count and the total size expected for it; 0 stands for a header
// that gives no size.
struct Mp3Case {
    const char* what;
    Bytes bytes;
    uint64_t frames;
    uint64_t expected;
};

TEST(Mp3FramesBytes, FollowTheFirstFrameHeader) {
    // The totals are rounded down once, after multiplying by the frame count: 78 frames give
    // 144000 * 128 * 78 / 44100 = 32600.8, so 32600. Rounding each frame to 417 first would give
    // 32526. In the junk case, the FF before 00 is no sync, so the search has to go on to FF FB.
    const Mp3Case cases[] = {
        // 144000 * 128 / 44100 = 417.96 bytes a frame.
        {"MPEG-1 128 kbit/s 44100 Hz", {0xFF, 0xFB, 0x90, 0x64}, 78, 32600},
        {"after junk", {0x00, 0xFF, 0x00, 0xFF, 0xFB, 0x90, 0x64}, 10, 4179},
        // MPEG-2 64 kbit/s 22050 Hz: 72000 * 64 / 22050 = 208.98 bytes a frame.
        {"MPEG-2", {0xFF, 0xF3, 0x80, 0xC4}, 100, 20897},
        // MPEG-2.5 8 kbit/s 8000 Hz: 72000 * 8 / 8000 = 72 bytes a frame.
        {"MPEG-2.5", {0xFF, 0xE3, 0x18, 0xC4}, 5, 360},
        {"layer II is not layer III", {0xFF, 0xFD, 0x90, 0x64}, 78, 0},
        {"free format has no rate", {0xFF, 0xFB, 0x00, 0x64}, 78, 0},
        {"reserved frequency", {0xFF, 0xFB, 0x9C, 0x64}, 78, 0},
        {"a cut header", {0xFF, 0xFB, 0x90}, 78, 0},
        {"nothing", {}, 78, 0},
    };
    for (const Mp3Case& c : cases) {
        EXPECT_EQ(Mp3FramesBytes(c.bytes.data(), c.bytes.size(), c.frames), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tavi::test
