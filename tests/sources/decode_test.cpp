// Compressed sources decoded to PCM: a decode error keeps what came before it, a stream that
// decodes to nothing is no sound, a record's cbSize that runs past its chunk is cut to it, the
// size of MP3 frames from their first header, and what a decode costs: nothing reserved from a
// record's claims, a stop at the buffer's limit, the PCM held about once.
#include "sources/decode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    // The three copies are independent, so a test can alter `data` or `format` and still have the
    // untouched file in `image`.
    WaveFormatCopy format;
    Bytes data;
    Bytes image;
    // An offset into `image` rather than a pointer, so that it holds in a copy of the image too;
    // it stays 0 when no chunks were found.
    size_t formatAt = 0;
};

// A file that cannot be read or has no wave chunks comes back with `data` empty, which is why
// callers assert on `data` before they use the format.
Source LoadSource(const std::string& file) {
    Source source;
    source.image = corpus::ReadFile(CorpusDir() + "/" + file);
    const uint8_t* format = nullptr;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
    uint32_t formatBytes = 0;
    // The pointers that this fills in point into `source.image`, so what they reach is copied out
    // below.
    if (FindWaveChunks(source.image.data(), source.image.size(), &format, &data, &dataBytes,
                       &formatBytes) == 0) {
        return source;
    }
    CopyWaveFormat(format, formatBytes, &source.format);
    source.data.assign(data, data + dataBytes);
    source.formatAt = static_cast<size_t>(format - source.image.data());
    return source;
}

// A skip in SetUp keeps the test body from running. The first call of CorpusDir runs the script
// and later ones reuse its result, so a failed script skips each test of this fixture without
// another try.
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
    // The MS ADPCM record carries its samples per block, low byte first, right after the 18 bytes
    // of WAVEFORMATEX. The count is per channel.
    const uint32_t samplesPerBlock = source.format.bytes[18] | (source.format.bytes[19] << 8);
    ASSERT_GT(samplesPerBlock, 0u);
    DecodedPcm whole;
    // The undamaged decode is the reference that the damaged one's prefix is compared with below.
    ASSERT_EQ(DecodeToPcm(source.format, source.data.data(), source.data.size(), &whole), nullptr);

    // An MS ADPCM block starts with its predictor index, 0 to 6.
    for (size_t broken : {size_t(0), size_t(5)}) {
        SCOPED_TRACE("block " + std::to_string(broken) + " broken");
        Bytes data = source.data;
        // 0x40 is 64, far past the last predictor index, so the decoder rejects this block. Block
        // 5 starts at 5 * nBlockAlign, which leaves blocks 0 to 4 intact before it.
        data[broken * block] = 0x40;
        DecodedPcm pcm;
        Status message = DecodeToPcm(source.format, data.data(), data.size(), &pcm);
        // The reason is expected in both cases, even where the decode returns success with a
        // shortened sound.
        EXPECT_NE(std::string(tavi::msacm::DecoderReason()).find("MS ADPCM: decode error after"),
                  std::string::npos)
            << tavi::msacm::DecoderReason();
        if (broken == 0) {
            EXPECT_EQ(message, status::kNoSound) << "nothing decoded is no sound";
            EXPECT_EQ(pcm.block, nullptr);
            continue;
        }
        ASSERT_EQ(message, nullptr);
        // A frame is 4 bytes: two channels of 16 bits. With 500 samples per block, for example, a
        // break in block 5 would leave 5 * 500 * 4 = 10000 bytes.
        EXPECT_EQ(pcm.bytes, broken * samplesPerBlock * 4u);
        EXPECT_NE(std::string(DecodeStop()).find("the decode ended at"), std::string::npos)
            << "a decode that ends far short of its blocks is reported: " << DecodeStop();
        EXPECT_EQ(std::memcmp(pcm.block, whole.block, pcm.bytes), 0) << "the prefix is the same";
        // The caller owns a decoded block and releases it with free; the broken first block took
        // the `continue` above with nothing to release.
        std::free(pcm.block);
    }
    std::free(whole.block);
}

TEST_F(DecodeTest, AFormatWithoutADecoderOrDataIsNoSound) {
    Source source = LoadSource("sox_ima_adpcm.wav");
    ASSERT_FALSE(source.data.empty());
    DecodedPcm pcm;
    // Only the tag differs from a record that has a decoder, and the data is real, so the refusal
    // can come from nothing but the tag.
    WaveFormatCopy unknown = source.format;
    unknown.format.wFormatTag = 0x4321;
    EXPECT_EQ(DecodeToPcm(unknown, source.data.data(), source.data.size(), &pcm), status::kNoSound);
    EXPECT_STREQ(tavi::msacm::DecoderReason(), "no decoder for format tag 0x4321");
    EXPECT_EQ(DecodeToPcm(source.format, source.data.data(), 0, &pcm), status::kNoSound);
    EXPECT_EQ(pcm.block, nullptr);
}

TEST_F(DecodeTest, ACbSizePastTheFormatChunkIsCutToIt) {
    Source source = LoadSource("sox_ima_adpcm.wav");
    ASSERT_FALSE(source.data.empty());
    TempDir dir;
    Bytes lying = source.image;
    // Offset 16 of the record is the low byte of cbSize. The record then claims 18 + 200 = 218
    // bytes, and a reader that believed it would run on into the chunks behind.
    lying[source.formatAt + 16] = 0xC8;  // cbSize 200 in a 20-byte record
    const std::string path = dir.Write("lying.wav", lying);
    WaveObject* honest = AudioOpenWave(0, 0, (CorpusDir() + "/sox_ima_adpcm.wav").c_str());
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(honest, nullptr);
    ASSERT_NE(wave, nullptr);
    // Equal buffer sizes show that the false cbSize changed nothing in how much sound was decoded.
    EXPECT_EQ(StateOf(wave)->bufferBytes, StateOf(honest)->bufferBytes);
    EXPECT_EQ(wave->Close(wave), nullptr);
    EXPECT_EQ(honest->Close(honest), nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros under its address and thread sanitizers. The tests below leave out
// their memory measurements then, since the figures would be the sanitizer's.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// True only when the command exits with 0, so a tool that is not installed gives false as well.
// The redirection is appended to the text, so it covers just the last command of a list.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `field` includes its colon and must start the line. From "VmRSS:   5120 kB" atol skips the
// blanks and stops at the unit, giving 5120; a field that is not there gives -1.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// A WAVE image's "fmt " record at its usual place (the first chunk) given another byte rate.
Bytes WithByteRate(Bytes image, uint32_t byteRate) {
    // The RIFF header takes 12 bytes and the chunk header 8, so the record starts at 20 and its
    // byte rate at 28, low byte first. An image laid out otherwise is returned unchanged.
    if (image.size() >= 36 && std::memcmp(image.data() + 12, "fmt ", 4) == 0) {
        for (int i = 0; i < 4; ++i) image[28 + i] = static_cast<uint8_t>(byteRate >> (8 * i));
    }
    return image;
}

using DecodeCostTest = LibraryTest;

TEST_F(DecodeCostTest, ALyingByteRateReservesNothing) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's own reservations pass any address-space limit";
    if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    TempDir dir;
    const std::string ima = dir.path() + "/ima.wav";
    const std::string mp3 = dir.path() + "/mp3.wav";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -e ima-adpcm '" + ima + "' synth 0.25 sine 440"));
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 2 "
              "-c:a libmp3lame -b:a 320k '" +
              mp3 + "'"));
    // A byte rate of 1 claims that 12 KB hold hours of sound.
    const std::string lyingIma = dir.Write("lying_ima.wav", WithByteRate(ReadAll(ima), 1));
    const std::string lyingMp3 = dir.Write("lying_mp3.wav", WithByteRate(ReadAll(mp3), 1));
    ASSERT_GT(ReadAll(lyingIma).size(), size_t{8000});
    ASSERT_GT(ReadAll(lyingMp3).size(), size_t{8000});
    // This open has to come before the limit is taken: what it loads is then already part of
    // VmSize and does not use up the allowance of the opens under test.
    WaveObject* warm = AudioOpenWave(0, 0, ima.c_str());  // the device and libavcodec loaded
    ASSERT_NE(warm, nullptr);
    const uint32_t honestBytes = StateOf(warm)->bufferBytes;
    ASSERT_EQ(warm->Close(warm), nullptr);

    // As under `ulimit -v`: 1 GB of address space beyond what the process has.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit lowered = saved;
    // At a rate of 1, 12000 bytes claim 12000 s, which at 44100 * 4 bytes a second is about 2.1 GB
    // of PCM. A reservation of that size cannot fit in the 1 GB allowed here.
    lowered.rlim_cur = static_cast<rlim_t>(StatusKb("VmSize:")) * 1024 + 1000000000;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    WaveObject* waves[2] = {AudioOpenWave(0, 0, lyingIma.c_str()),
                            AudioOpenWave(0, 0, lyingMp3.c_str())};
    // The limit binds the whole process, so it is lifted before anything is checked; a failed
    // check that returned early would otherwise leave it on for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    for (int i = 0; i < 2; ++i) {
        WaveObject* wave = waves[i];
        EXPECT_NE(wave, nullptr) << "a file of 12 KB opens whatever its byte rate claims";
        if (wave == nullptr) continue;
        EXPECT_GT(StateOf(wave)->bufferBytes, 0u);
        // The honest sizes are near 0.25 * 176400 = 44100 and 0.3 * 176400 = 52920 bytes; the
        // bound leaves room for a codec's padding.
        EXPECT_LT(StateOf(wave)->bufferBytes, 200000u);
        // The honest size was taken from the IMA file, so only the first wave can be held to it.
        if (i == 0) {
            EXPECT_EQ(StateOf(wave)->bufferBytes, honestBytes);
        }
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

// G.711 mu-law, 8 kHz mono: each source byte is a 2-byte sample.
WaveFormatCopy MuLawRecord() {
    const Bytes record = PcmRecord(1, 8000, 8);
    WaveFormatCopy copy;
    CopyWaveFormat(record.data(), static_cast<uint32_t>(record.size()), &copy);
    // One byte per sample makes the rest of an 8-bit PCM record right for mu-law too; the tag is
    // what tells them apart.
    copy.format.wFormatTag = WAVE_FORMAT_MULAW;
    copy.format.nAvgBytesPerSec = 8000;
    return copy;
}

// In a child: runs `work` and reports the peak resident memory that it added, in bytes.
template <typename Work>
double PeakOf(Work work) {
    // A child has its own memory count, and its memory goes when it exits. The figure comes back
    // through a pipe; -1 stands for a failed pipe, a child that sent nothing, or work that
    // returned a negative number.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The temporary stream is closed at the end of this statement, so the kernel has reset
        // VmHWM before the first figure is read.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from what is resident
        const long before = StatusKb("VmRSS:");
        const double result = work();
        double peak = 1024.0 * static_cast<double>(StatusKb("VmHWM:") - before);
        if (result < 0) peak = -1;
        if (write(fds[1], &peak, sizeof(peak)) != sizeof(peak)) _exit(1);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, so the test
        // program's output is not written twice.
        _exit(0);
    }
    // The parent must close its own writing end first, or the read below would wait forever on a
    // child that died without writing.
    close(fds[1]);
    double peak = -1;
    if (read(fds[0], &peak, sizeof(peak)) != sizeof(peak)) peak = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return peak;
}

TEST_F(DecodeCostTest, ADecodeThatReachesTheBufferLimitStopsThere) {
    if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    const WaveFormatCopy record = MuLawRecord();
    // 1048 s of sound against a limit at a quarter of it.
    const Bytes source = Ramp(size_t{8} << 20, 3);
    // 8388608 source bytes would give 16777216 bytes of PCM. The limit of 4194304 bytes is 2097152
    // samples, reached at 2097152 / 8000 = 262.144 s, the time in the message below.
    const uint64_t limit = uint64_t{4} << 20;
    DecodedPcm pcm;
    EXPECT_EQ(DecodeToPcmWithin(record, source.data(), source.size(), limit, &pcm),
              status::kInvalidParam);
    EXPECT_EQ(pcm.block, nullptr) << "nothing is handed out";
    EXPECT_STREQ(DecodeStop(),
                 "the decoded sound passes the largest buffer (4194304 bytes) after 262.144 s")
        << "it stopped at the limit, not at the source's end";
    // Within the limit the same source decodes whole.
    ASSERT_EQ(DecodeToPcmWithin(record, source.data(), source.size(), 2 * source.size(), &pcm),
              nullptr);
    EXPECT_EQ(pcm.bytes, 2 * source.size());
    // A decode that runs to its end leaves no stop text, even after one that was stopped.
    EXPECT_STREQ(DecodeStop(), "");
    std::free(pcm.block);

    // What a decode that passes the limit holds at its peak: no more than the limit's PCM.
    if (kSanitized) return;
    // The source would decode to 96 MiB against a limit of 64 MiB. The bound is about 77 MiB, so a
    // decode that held everything before refusing would fail. The source exists before the fork
    // and is in the child's starting figure, not in its peak.
    const Bytes large = Ramp(size_t{48} << 20, 5);
    const uint64_t largeLimit = uint64_t{64} << 20;
    const double peak = PeakOf([&] {
        DecodedPcm out;
        return DecodeToPcmWithin(record, large.data(), large.size(), largeLimit, &out) ==
                       status::kInvalidParam
                   ? 0.0
                   : -1.0;
    });
    ASSERT_GE(peak, 0) << "the decode did not stop at the limit";
    EXPECT_LE(peak, 1.2 * static_cast<double>(largeLimit));
}

TEST_F(DecodeCostTest, AStreamWhoseFramesPassTheLimitIsRefusedBeforeItDecodes) {
    if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    // 1.1 GB of mu-law (a sparse file: zeros on no disk) that would decode to 2.2 GB.
    TempDir dir;
    const uint32_t dataBytes = 1100000000u;
    Bytes record = PcmRecord(1, 8000, 8);
    record[0] = WAVE_FORMAT_MULAW;
    // The data chunk declares its size but brings no bytes. The RIFF size counts the form name,
    // the format chunk's header and record, the data header and the declared data.
    const Bytes head = Riff("WAVE", {Chunk("fmt ", record), Chunk("data", {}, dataBytes)},
                            4 + 8 + 16 + 8 + int64_t{dataBytes});
    const std::string path = dir.Write("long.wav", head);
    // Extending the file makes the declared data really there, so the refusal cannot be put down
    // to a chunk cut short.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + dataBytes)), 0);
    EXPECT_EQ(AudioOpenWave(0, 0, path.c_str()), nullptr);
    // The message gives the stream's total and not a time reached, which tells this refusal from
    // the one that stops midway through a decode.
    EXPECT_STREQ(DecodeStop(),
                 "the stream's frames hold 2200000000 bytes of PCM, more than the largest buffer "
                 "(2147483647)");
}

TEST_F(DecodeCostTest, AnOpenHoldsThePcmAboutOnce) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps freed memory";
    if (!tavi::msacm::DecoderLibraryPresent()) GTEST_SKIP() << "libavcodec is not installed";
    TempDir dir;
    const struct {
        const char* name;
        std::string make;
    } files[] = {
        {"ima.wav", "sox -n -r 44100 -c 2 -e ima-adpcm '%s' synth 200 sine 300-3000 sine 500"},
        {"mp3.wav",
         "ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 150 "
         "-ac 2 -c:a libmp3lame -b:a 128k '%s'"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.path() + "/" + f.name;
        char command[512];
        std::snprintf(command, sizeof(command), f.make.c_str(), path.c_str());
        ASSERT_TRUE(Shell(command));
        const double fileBytes = static_cast<double>(ReadAll(path).size());
        // The open also loads the decoder in the parent, so the child inherits it and its cost
        // stays out of the peak.
        WaveObject* warm = AudioOpenWave(0, 0, path.c_str());  // the file in the page cache
        ASSERT_NE(warm, nullptr);
        const double pcmBytes = StateOf(warm)->bufferBytes;
        // The sounds are about 200 * 176400 = 35.3 MB and 150 * 176400 = 26.5 MB, large enough for
        // a second copy to stand out: for the first, two copies make 70.6 MB against a bound of
        // 42.3 MB.
        ASSERT_GT(pcmBytes, 25e6);
        ASSERT_EQ(warm->Close(warm), nullptr);
        const double peak = PeakOf([&] {
            WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
            // The size is compared so that a failed or shortened decode cannot pass as a cheap
            // one. The wave is left open, as the child's exit frees it.
            return wave != nullptr && StateOf(wave)->bufferBytes == pcmBytes ? 0.0 : -1.0;
        });
        ASSERT_GE(peak, 0) << "the open failed in the child";
        // Beyond the file's own pages, which a mapped file brings in.
        EXPECT_LE(peak - fileBytes, 1.2 * pcmBytes)
            << "peak " << peak / 1e6 << " MB for " << pcmBytes / 1e6 << " MB of PCM";
    }
}

struct Mp3Case {
    const char* what;
    Bytes bytes;
    uint64_t frames;
    // The fraction is dropped once, from the total: 78 frames of 417.96 bytes give 32600, where
    // rounding each frame down first would give 78 * 417 = 32526. 0 means that no size could be
    // told.
    uint64_t expected;
};

// The junk row holds an 0xFF that starts no header, so the search has to go on past it to the real
// one.
TEST(Mp3FramesBytes, FollowTheFirstFrameHeader) {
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
