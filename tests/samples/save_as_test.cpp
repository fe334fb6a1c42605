// SaveAs: the file that sox and libsndfile read back, and a failed save that loses nothing.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <pwd.h>
#include <poll.h>
#include <sys/inotify.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <thread>
#include <vector>

#include "platform/posix/avifile/avifile_objects.h"
#include "samples/scratch_files.h"
#include "sources/fixtures.h"
#include "support/library_fixture.h"

namespace tavi {
namespace {

using test::LibraryTest;
using test::PcmFormat;
using test::ReadBytes;
using test::ScratchDir;
using test::WaveFileParts;

// Pseudo-random bytes from a linear congruential generator that wraps modulo 2^32, so a given size
// and seed yield the same sound on each run and a failure can be repeated. The output is the top
// byte of the state because the low bits of such a generator repeat after short periods.
// Multiplying the seed by an odd number keeps the starting states of different seeds apart.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Views the record as raw memory so that a saved "fmt " chunk can be compared with it in one step:
// tag, channels, rate, bytes per second, block align and bits. A difference in one field fails the
// whole comparison.
std::vector<uint8_t> FormatBytes(const PCMWAVEFORMAT& format) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&format);
    return std::vector<uint8_t>(p, p + sizeof(format));
}

// Gives each test its own scratch directory, since gtest builds a new fixture object per test.
// That is what lets the tests compare the complete directory listing and so notice a stray
// temporary file, not just check that the target exists.
class SaveAsTest : public LibraryTest {
  protected:
    // The base class sets up first. A fatal failure here makes gtest skip the test body, so the
    // tests can use dir_ without checking it again.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(dir_.ok());
    }
    ScratchDir dir_;
};

// Checks one save by several independent readers: the raw chunks, then libsndfile, then Python and
// sox where they are installed. The raw comparison catches a wrong header that a lenient reader
// would accept, and the readers catch a file that matches our own parser but not the format as
// others understand it.
TEST_F(SaveAsTest, SoxAndLibsndfileReadBackTheSameFormatAndBytes) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        uint32_t bytes;
        int subtype;
    };
    // The byte counts are whole frames in each case: 176400 / 4 = 44100 frames, 8001 / 1 = 8001,
    // 22050 / 2 = 11025 and 9600 / 2 = 4800. A new case has to keep to this, because the later
    // checks compare the frames read back with the full sound.
    const Case cases[] = {{44100, 2, 16, 176400, SF_FORMAT_PCM_16},
                          {8000, 1, 8, 8001, SF_FORMAT_PCM_U8},  // odd: a pad byte follows the data
                          {22050, 1, 16, 22050, SF_FORMAT_PCM_16},
                          {48000, 2, 8, 9600, SF_FORMAT_PCM_U8}};
    // The command-line tools are optional: without them their checks are left out and the test
    // still passes on the raw chunks and libsndfile.
    const bool haveSox = test::HaveCommand("soxi") && test::HaveCommand("sox");
    const bool havePython = test::HaveCommand("python3");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bit");
        PCMWAVEFORMAT format = PcmFormat(c.rate, c.channels, c.bits);
        // The rate doubles as the seed. The four rates differ, so a file left over from the
        // previous case could not pass for this one.
        std::vector<uint8_t> sound = Noise(c.bytes, c.rate);
        WaveObject* wave = MakeWave(format, sound);
        ASSERT_NE(wave, nullptr);
        // All cases save to the same name, so from the second one on the save also replaces an
        // existing file. The wave is closed before the file is read, which shows that the file is
        // complete without it.
        ASSERT_EQ(wave->SaveAs(wave, dir_.Path("take.tmp").c_str()), nullptr);
        wave->Close(wave);
        const std::string saved = dir_.Path("take.WAV");
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"take.WAV"})
            << "only the target, no temporary";

        // The chunks as written: the 16-byte format and every byte of the buffer.
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(saved, &raw));
        WaveFileParts parts = test::ParseWaveFile(raw);
        ASSERT_TRUE(parts.ok);
        EXPECT_EQ(parts.format, FormatBytes(format));
        EXPECT_EQ(parts.data, sound);

        SF_INFO info;
        // libsndfile expects the format field to be zero when a file is opened for reading, as it
        // takes other values as a description of headerless data.
        std::memset(&info, 0, sizeof(info));
        SNDFILE* sf = sf_open(saved.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(info.channels, c.channels);
        const uint32_t frameBytes = c.channels * c.bits / 8u;
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.bytes / frameBytes));
        // The buffer has 16 bytes to spare so that a reader finding more data than was saved shows
        // it in the count. sf_read_raw wants a whole number of frames, and 16 is a multiple of the
        // frame sizes used here (4, 1 and 2).
        std::vector<uint8_t> back(c.bytes + 16, 0);
        sf_count_t got = sf_read_raw(sf, back.data(), static_cast<sf_count_t>(back.size()));
        sf_close(sf);
        // Rounds down to whole frames. For the odd case this is 8001 / 1 * 1 = 8001, so a reader
        // that counted the pad byte as sound would return 8002 and fail.
        const size_t whole = c.bytes / frameBytes * frameBytes;
        ASSERT_EQ(got, static_cast<sf_count_t>(whole));
        EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + whole, back.begin()));

        std::string out;
        if (havePython) {
            // Python's wave module: the header line, then the frames' bytes.
            ASSERT_TRUE(test::RunCommand(
                "python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()); "
                "sys.stdout.flush(); sys.stdout.buffer.write(w.readframes(w.getnframes()))' '" +
                    saved + "'",
                &out));
            // For the first case the line is "2 2 44100 44100": channels, bytes per sample, rate
            // and frames. What follows it in the output is binary, so it is compared by length and
            // memcmp and not as text.
            const std::string header = std::to_string(c.channels) + " " +
                                       std::to_string(c.bits / 8) + " " + std::to_string(c.rate) +
                                       " " + std::to_string(c.bytes / frameBytes) + "\n";
            // This has to be fatal: the next two lines subtract and skip the header's length,
            // which makes sense only when the output begins with that header.
            ASSERT_EQ(out.compare(0, header.size(), header), 0) << out.substr(0, 40);
            EXPECT_EQ(out.size() - header.size(), whole);
            EXPECT_EQ(std::memcmp(out.data() + header.size(), sound.data(), whole), 0);
        }
        if (!haveSox) continue;
        ASSERT_TRUE(test::RunCommand("soxi -r '" + saved + "'", &out));
        EXPECT_EQ(std::stoul(out), c.rate);
        ASSERT_TRUE(test::RunCommand("soxi -c '" + saved + "'", &out));
        EXPECT_EQ(std::stoul(out), c.channels);
        ASSERT_TRUE(test::RunCommand("soxi -b '" + saved + "'", &out));
        EXPECT_EQ(std::stoul(out), c.bits);
        ASSERT_TRUE(test::RunCommand("soxi -s '" + saved + "'", &out));
        EXPECT_EQ(std::stoul(out), c.bytes / frameBytes);
        ASSERT_TRUE(test::RunCommand("sox -V1 '" + saved + "' -t raw -", &out));
        // The size is tested first so that memcmp runs only when both sides hold the same number
        // of bytes.
        EXPECT_TRUE(out.size() == whole && std::memcmp(out.data(), sound.data(), whole) == 0)
            << "sox gives back " << out.size() << " bytes";
    }
    // The count of AVIFileInit calls without their AVIFileExit must be back at zero after the
    // saves; a leftover would mean that a successful save skipped its cleanup.
    EXPECT_EQ(avifile::InitCount(), 0);
}

// Files whose "fmt " is a WAVEFORMATEXTENSIBLE of PCM: ReadPcm reports the buffer's own record,
// and the saved file, holding only 16 bytes of format, says plain PCM.
TEST_F(SaveAsTest, AnExtensibleFileSavesAsPlainPcm) {
    const struct {
        const char* file;
        const char* decoded;  // the tool's own decode
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        int subtype;
    } cases[] = {
        {"ffmpeg_ext_s16_96k.wav", "ffmpeg_ext_s16_96k.raw", 96000, 2, 16, SF_FORMAT_PCM_16},
        {"ffmpeg_ext_s24_mono.wav", "ffmpeg_ext_s24_mono.raw", 44100, 1, 24, SF_FORMAT_PCM_24},
        {"sox_ext_s32_stereo.wav", "sox_ext_s32_stereo.raw", 48000, 2, 32, SF_FORMAT_PCM_32},
    };
    const bool haveSox = test::HaveCommand("soxi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::Fixture(c.file);
        ASSERT_FALSE(path.empty()) << "fixtures could not be made";
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(ReadBytes(test::Fixture(c.decoded), &decoded));
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.bufferBytes, decoded.size());

        PCMWAVEFORMAT read;
        std::vector<uint8_t> block(info.bufferBytes);
        // Holds the capacity of the block when ReadPcm is called. GetInfo gave that size, and it
        // was compared above with the length of the tool's own decode.
        uint32_t byteCount = info.bufferBytes;
        ASSERT_EQ(wave->ReadPcm(wave, &read, &byteCount, block.data()), nullptr);
        // The tag is still the extensible one, but the subformat that says what it stands for lies
        // beyond the 16 bytes of PCMWAVEFORMAT. Copying this record into the file unchanged would
        // therefore leave readers with a tag they cannot resolve.
        EXPECT_EQ(read.wf.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(block, decoded);

        ASSERT_EQ(wave->SaveAs(wave, dir_.Path("ext").c_str()), nullptr);
        wave->Close(wave);
        const std::string saved = dir_.Path("ext.WAV");
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(saved, &raw));
        WaveFileParts parts = test::ParseWaveFile(raw);
        ASSERT_TRUE(parts.ok);
        PCMWAVEFORMAT plain = PcmFormat(c.rate, c.channels, c.bits);
        // Comparing the whole record covers more than the tag: block align and bytes per second
        // must also suit the plain format, for example 3 bytes per frame for 24-bit mono.
        EXPECT_EQ(parts.format, FormatBytes(plain));
        EXPECT_EQ(parts.data, decoded);

        SF_INFO sfInfo;
        std::memset(&sfInfo, 0, sizeof(sfInfo));
        SNDFILE* sf = sf_open(saved.c_str(), SFM_READ, &sfInfo);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(sfInfo.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(sfInfo.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(sfInfo.channels, c.channels);
        // libsndfile reads whole frames only: ask for one frame more than there is.
        std::vector<uint8_t> back(decoded.size() + c.channels * c.bits / 8u, 0);
        // The extra frame is 4, 3 and 8 bytes for the three files. A fixed 16 bytes, as in the
        // test above, would not do for 24-bit mono, because 16 is not a multiple of 3.
        sf_count_t got = sf_read_raw(sf, back.data(), static_cast<sf_count_t>(back.size()));
        sf_close(sf);
        ASSERT_EQ(got, static_cast<sf_count_t>(decoded.size()));
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), back.begin()));
        if (haveSox) {
            std::string out;
            ASSERT_TRUE(test::RunCommand("soxi -b '" + saved + "'", &out));
            EXPECT_EQ(std::stoul(out), c.bits);
            ASSERT_TRUE(test::RunCommand("soxi -r '" + saved + "'", &out));
            EXPECT_EQ(std::stoul(out), c.rate);
        }
    }
    EXPECT_EQ(avifile::InitCount(), 0);
}

// A float wave, from each record the tools write, saves as a float file: the 18-byte record of
// tag 3 and the "fact" chunk, which libsndfile, sox and ffmpeg read back sample for sample.
TEST_F(SaveAsTest, AFloatWaveSavesAsAFloatFileThatToolsReadBackExactly) {
    const struct {
        const char* file;
        const char* decoded;  // the tool's own decode
        uint32_t rate;
        uint16_t channels;
    } cases[] = {
        {"sox_f32_stereo.wav", "sox_f32_stereo.raw", 44100, 2},
        {"sndfile_f32_stereo.wav", "sndfile_f32_stereo.raw", 44100, 2},
        {"ffmpeg_ext_f32_96k.wav", "ffmpeg_ext_f32_96k.raw", 96000, 1},
    };
    const bool haveSox = test::HaveCommand("sox") && test::HaveCommand("soxi");
    const bool haveFfmpeg = test::HaveCommand("ffmpeg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::Fixture(c.file);
        ASSERT_FALSE(path.empty()) << "fixtures could not be made";
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(ReadBytes(test::Fixture(c.decoded), &decoded));
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        PCMWAVEFORMAT read;
        // Eight bytes more than the expected sound, so that ReadPcm has room to report too much.
        // byteCount goes in as the capacity and comes back as the number of bytes read; cutting
        // the block to it makes the comparison below check length and content together.
        std::vector<uint8_t> block(decoded.size() + 8);
        uint32_t byteCount = static_cast<uint32_t>(block.size());
        ASSERT_EQ(wave->ReadPcm(wave, &read, &byteCount, block.data()), nullptr);
        // All three files must read as the plain float tag, unlike the extensible PCM files in the
        // previous test, which are expected to report the extensible tag.
        EXPECT_EQ(read.wf.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        block.resize(byteCount);
        EXPECT_EQ(block, decoded);
        ASSERT_EQ(wave->SaveAs(wave, dir_.Path("float").c_str()), nullptr);
        wave->Close(wave);

        const std::string saved = dir_.Path("float.WAV");
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(saved, &raw));
        WaveFileParts parts = test::ParseWaveFile(raw);
        ASSERT_TRUE(parts.ok);
        WAVEFORMATEX expected;
        // Zeroing the record also sets cbSize to 0, which tells a reader that no extension follows
        // the 18 bytes.
        std::memset(&expected, 0, sizeof(expected));
        expected.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        expected.nChannels = c.channels;
        expected.nSamplesPerSec = c.rate;
        expected.nBlockAlign = static_cast<WORD>(4 * c.channels);
        // Uses nBlockAlign, so that field has to be filled first. At 44100 Hz stereo this is 44100
        // * 8 = 352800 bytes per second, and at 96000 Hz mono 96000 * 4 = 384000.
        expected.nAvgBytesPerSec = c.rate * expected.nBlockAlign;
        expected.wBitsPerSample = 32;
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
        EXPECT_EQ(parts.format, std::vector<uint8_t>(e, e + sizeof(expected)));
        EXPECT_TRUE(parts.hasFact);
        // The "fact" chunk counts frames, not single samples: the data size is divided by 8 for
        // stereo and by 4 for mono.
        EXPECT_EQ(parts.factFrames, decoded.size() / expected.nBlockAlign);
        EXPECT_EQ(parts.data, decoded);

        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        SNDFILE* sf = sf_open(saved.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(info.channels, c.channels);
        // The 64 spare bytes are whole frames for both layouts, 8 of stereo or 16 of mono, as
        // sf_read_raw requires.
        std::vector<uint8_t> back(decoded.size() + 64, 0);
        sf_count_t got = sf_read_raw(sf, back.data(), static_cast<sf_count_t>(back.size()));
        sf_close(sf);
        ASSERT_EQ(got, static_cast<sf_count_t>(decoded.size()));
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), back.begin()));

        std::string out;
        if (haveSox) {
            ASSERT_TRUE(test::RunCommand("soxi -e '" + saved + "'", &out));
            EXPECT_EQ(out, "Floating Point PCM\n");
            ASSERT_TRUE(test::RunCommand("soxi -r '" + saved + "'", &out));
            EXPECT_EQ(std::stoul(out), c.rate);
            ASSERT_TRUE(test::RunCommand("sox -V1 '" + saved + "' -t f32 -", &out));
            EXPECT_TRUE(out.size() == decoded.size() &&
                        std::memcmp(out.data(), decoded.data(), out.size()) == 0)
                << "sox gives back " << out.size() << " bytes";
        }
        if (haveFfmpeg) {
            // -nostdin keeps ffmpeg from reading the terminal of the test run. The output is
            // headerless 32-bit little-endian float, the same layout as the data chunk, so it can
            // be compared directly with the decode of the source file.
            ASSERT_TRUE(test::RunCommand(
                "ffmpeg -nostdin -v error -i '" + saved + "' -c:a pcm_f32le -f f32le -", &out));
            EXPECT_TRUE(out.size() == decoded.size() &&
                        std::memcmp(out.data(), decoded.data(), out.size()) == 0)
                << "ffmpeg gives back " << out.size() << " bytes";
        }
    }
    EXPECT_EQ(avifile::InitCount(), 0);
}

// Saves one wave under several names and checks where each file lands. Repeating the save on the
// same object also shows that saving does not use up or change its sound.
TEST_F(SaveAsTest, TargetTakesTheWaveExtensionAndReplacesAnOlderFile) {
    std::vector<uint8_t> sound = Noise(1600, 7);
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 16), sound);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(mkdir(dir_.Path("dir.d").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::string saved;
    };
    // Only the text after the last dot of the file part is replaced. "take.1.pcm" keeps its ".1",
    // and the dot in "dir.d/inner" belongs to the directory, so the result is not "dir.WAV". The
    // long name becomes 200 + 4 = 204 bytes, within the usual limit of 255.
    const Case cases[] = {
        {"clip.tmp", "clip.WAV"},
        {"plain", "plain.WAV"},
        {"dot.", "dot.WAV"},
        {"take.1.pcm", "take.1.WAV"},
        {"dir.d/inner", "dir.d/inner.WAV"},
        {"clip.wav", "clip.WAV"},
        {std::string(200, 'n') + ".x", std::string(200, 'n') + ".WAV"},  // a long name still fits
    };
    // These three bytes are no wave file, so the first case would fail to parse if the save left
    // the old content in place.
    ASSERT_TRUE(test::WriteBytes(dir_.Path("clip.WAV"), {1, 2, 3}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(wave->SaveAs(wave, dir_.Path(c.path).c_str()), nullptr);
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadBytes(dir_.Path(c.saved), &raw));
        WaveFileParts parts = test::ParseWaveFile(raw);
        ASSERT_TRUE(parts.ok);
        EXPECT_EQ(parts.data, sound);
    }
    // Seven saves leave five files here beside the directory: "clip.tmp" and "clip.wav" share one
    // target, and "inner.WAV" lies inside dir.d.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"clip.WAV", "dir.d", "dot.WAV",
                                                        std::string(200, 'n') + ".WAV", "plain.WAV",
                                                        "take.1.WAV"}));
    wave->Close(wave);
}

// Makes one call inside the save fail at a time, then checks the message, the balance of init and
// exit, the objects still held and the directory. A new step in SaveAs that can fail belongs in
// this table.
TEST_F(SaveAsTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
    std::vector<uint8_t> sound = Noise(800, 3);
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), sound);
    ASSERT_NE(wave, nullptr);
    struct Case {
        const char* call;
        HRESULT result;
        const char* message;
    };
    // The message tells the stage that failed: "$9411" for opening the target, "$9418" for
    // creating, formatting or writing the stream, and three separate codes for reading the sound
    // out of the buffer.
    const Case cases[] = {
        {"AVIFileOpenA", AVIERR_FILEOPEN, "$9411"},
        {"WaveFile::open", AVIERR_FILEOPEN, "$9411"},
        {"IDirectSoundBuffer::GetStatus", DSERR_BUFFERLOST, "$9441"},  // GetInfo
        {"IDirectSoundBuffer::GetFormat", DSERR_GENERIC, "$9433"},     // ReadPcm
        {"IDirectSoundBuffer::Lock", DSERR_INVALIDCALL, "$9432"},      // ReadPcm
        {"AVIFileCreateStreamA", AVIERR_MEMORY, "$9418"},
        {"AVIStreamSetFormat", AVIERR_BADFORMAT, "$9418"},
        {"AVIStreamWrite", AVIERR_FILEWRITE, "$9418"},
        {"WaveFile::write", AVIERR_FILEWRITE, "$9418"},  // the disk refuses the header
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // With an old file, its bytes must survive the failure. Without one, the directory must end up
    // empty, which catches a half-written target that the first setting could hide.
    for (bool withOld : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.call << (withOld ? " over an old file" : ""));
            if (withOld) {
                ASSERT_TRUE(test::WriteBytes(dir_.Path("keep.WAV"), old));
            }
            tavi::testing::FaultArm(c.call, 1, c.result);
            // The counters keep running from case to case, so they are read just before the save
            // and the checks below look at the difference.
            uint64_t inits = tavi::testing::FaultCalls("AVIFileInit");
            uint64_t exits = tavi::testing::FaultCalls("AVIFileExit");
            EXPECT_STREQ(wave->SaveAs(wave, dir_.Path("keep.txt").c_str()), c.message);
            // Disarmed before the checks, so that a fault which the save did not reach cannot
            // strike a later call.
            tavi::testing::FaultsDisarm();
            // Exactly one init and one exit are expected for all the cases, including those where
            // the buffer fails. AVIFileInit thus comes before the sound is read, and each way out
            // after it has to pass through AVIFileExit.
            EXPECT_EQ(tavi::testing::FaultCalls("AVIFileInit") - inits, 1u);
            EXPECT_EQ(tavi::testing::FaultCalls("AVIFileExit") - exits, 1u);
            EXPECT_EQ(avifile::InitCount(), 0);
            // A failure after the file or stream was created must still release both; the ledger
            // counts the ones that are live.
            EXPECT_EQ(tavi::testing::LedgerLive("PAVIFILE"), 0);
            EXPECT_EQ(tavi::testing::LedgerLive("PAVISTREAM"), 0);
            if (withOld) {
                EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"keep.WAV"});
                std::vector<uint8_t> bytes;
                ASSERT_TRUE(ReadBytes(dir_.Path("keep.WAV"), &bytes));
                EXPECT_EQ(bytes, old);
            } else {
                EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
            }
            // Clears the target for the next case. When no old file was written there is nothing
            // to remove, and the failing unlink is of no consequence.
            unlink(dir_.Path("keep.WAV").c_str());
        }
    }
    // AVIFileExit is the last call of a failed save.
    tavi::testing::FaultArm("AVIStreamWrite", 1, AVIERR_FILEWRITE);
    ASSERT_STREQ(wave->SaveAs(wave, dir_.Path("last").c_str()), "$9418");
    std::vector<std::string> log = tavi::testing::CallLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "AVIFileExit");
    wave->Close(wave);
}

// A replaced file keeps its permission bits, and its owner and group where the process may set
// them (as root it may: the old file is given to another user first).
TEST_F(SaveAsTest, AReplacedFileKeepsItsModeOwnerAndGroup) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), Noise(800, 5));
    ASSERT_NE(wave, nullptr);
    const passwd* nobody = getpwnam("nobody");
    // Giving a file to another user takes root. Otherwise the old file stays with the user running
    // the test, and the owner and group checks below compare against that user.
    const bool mayGiveAway = geteuid() == 0 && nobody != nullptr;
    for (mode_t mode : {0600, 0640, 0604, 0660, 0644, 0755}) {
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        const std::string target = dir_.Path("private.WAV");
        ASSERT_TRUE(test::WriteBytes(target, {1, 2, 3}));
        // Set explicitly because the mode of a newly written file depends on the umask. With the
        // common umask 022 a fresh file would get 0644, so modes such as 0600 or 0660 can come
        // only from the replaced file.
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        if (mayGiveAway) {
            ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        ASSERT_EQ(wave->SaveAs(wave, target.c_str()), nullptr);
        struct stat after;
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        // The old file still holds its inode number while the new one is being written, so the two
        // numbers cannot coincide if the save writes a second file and renames it.
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file, moved over the old one";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"private.WAV"});
    }
    // A new file is made as any other: under the umask.
    const mode_t mask = umask(022);
    // umask can be read only by setting it, so the mask of the process is put back at once, before
    // the save creates a file under it.
    umask(mask);
    ASSERT_EQ(wave->SaveAs(wave, dir_.Path("fresh").c_str()), nullptr);
    struct stat fresh;
    ASSERT_EQ(stat(dir_.Path("fresh.WAV").c_str(), &fresh), 0);
    // With a mask of 022 this is 0644.
    EXPECT_EQ(fresh.st_mode & 0777, 0666 & ~mask);
    wave->Close(wave);
}

// A directory that the saving user may not write, holding a file that the user may: the save
// writes the file in place. A symbolic link there is not followed, and a missing target cannot
// be made. The save runs as "nobody" (in a child process) when the tests run as root.
TEST_F(SaveAsTest, AFileInADirectoryTheUserMayNotWriteIsWrittenInPlace) {
    const std::vector<uint8_t> sound = Noise(1600, 9);
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 16), sound);
    ASSERT_NE(wave, nullptr);
    const passwd* nobody = getpwnam("nobody");
    // Root is not held back by directory permissions, so a save made as root would not reach the
    // case under test. That is why the user "nobody" is needed then.
    const bool asRoot = geteuid() == 0;
    if (asRoot && nobody == nullptr) GTEST_SKIP() << "no user nobody to save as";

    const std::string elsewhere = dir_.Path("elsewhere.WAV");
    const std::string locked = dir_.Path("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(test::WriteBytes(locked + "/open.WAV", {'o', 'l', 'd'}));
    ASSERT_TRUE(test::WriteBytes(elsewhere, {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(chmod((locked + "/open.WAV").c_str(), 0666), 0);
    // The link's target is writable by everybody on purpose: if the save did follow the link, the
    // write would succeed and change the bytes that are checked at the end.
    ASSERT_EQ(chmod(elsewhere.c_str(), 0666), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (locked + "/link.WAV").c_str()), 0);
    // The saving user must be able to pass through the scratch directory to reach the locked one;
    // a refusal at this level would hide the result being tested.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    if (!asRoot) {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    }

    const struct {
        const char* name;
        int code;  // 0: saved; 1: "$9411"
    } cases[] = {{"open.WAV", 0}, {"link.WAV", 1}, {"missing.WAV", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = locked + "/" + c.name;
        // Empties the stdio buffers before the fork, so that the child does not inherit pending
        // output and print it a second time.
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first: once the user id is dropped, the process no longer
            // has the right to change its group. Exit code 9 matches none of the expected codes,
            // so a failed switch cannot pass for a result.
            if (asRoot && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(9);
            TaviStatus result = wave->SaveAs(wave, target.c_str());
            // _exit ends the child without running the exit handlers and static destructors it
            // shares with the parent's test run. The outcome travels in the exit code: 0 for
            // saved, 1 for "$9411" and 2 for another message.
            _exit(result == nullptr ? 0 : std::strcmp(result, "$9411") == 0 ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
        // anything.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    // Gives the write permission back, without which an ordinary user could not remove the entries
    // of this directory during cleanup.
    chmod(locked.c_str(), 0755);

    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadBytes(locked + "/open.WAV", &raw));
    WaveFileParts parts = test::ParseWaveFile(raw);
    ASSERT_TRUE(parts.ok);
    EXPECT_EQ(parts.data, sound);
    ASSERT_TRUE(ReadBytes(elsewhere, &raw));
    EXPECT_EQ(raw, (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << "the link was followed";
    struct stat link;
    // lstat describes the link itself where stat would describe its target. The link must still be
    // there, neither followed nor replaced by a regular file.
    ASSERT_EQ(lstat((locked + "/link.WAV").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    wave->Close(wave);
}

// A neighbour who may write the directory watches it with inotify and, the moment a file of the
// save appears, renames a link to a file of its own over that name. Over 200 saves the link is
// never followed: the neighbour's file keeps its bytes, and the target is always a regular file
// holding either the old sound or the new one.
TEST_F(SaveAsTest, ALinkSwappedInAtTheNewFilesNameIsNeverFollowed) {
    const std::vector<uint8_t> sound = Noise(1600, 21);
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 16), sound);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(mkdir(dir_.Path("shared").c_str(), 0777), 0);
    const std::string outside = dir_.Path("outside.bin");
    const std::vector<uint8_t> theirs(4096, 0x5A);
    ASSERT_TRUE(test::WriteBytes(outside, theirs));
    const std::string shared = dir_.Path("shared");
    const std::string target = shared + "/clip.WAV";

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is in place before the thread starts and before the first save, so no creation is
    // missed. IN_CREATE does not report renames, which keeps the neighbour from reacting to its
    // own swap.
    ASSERT_GE(inotify_add_watch(watch, shared.c_str(), IN_CREATE), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread neighbour([&] {
        // The kernel writes inotify_event records into this buffer and they are read in place,
        // hence the alignment.
        alignas(inotify_event) char events[4096];
        int links = 0;
        while (!stop.load()) {
            pollfd ready{watch, POLLIN, 0};
            // Waits at most 20 ms at a time, so that the loop soon sees the stop flag when no more
            // files appear.
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t got = read(watch, events, sizeof(events));
            for (ssize_t at = 0; at < got;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                // Records vary in length: the fixed part is followed by len bytes of name with its
                // padding. The step has to include len, or the next record would be read from the
                // middle of a name. If read failed, got is negative and the loop does not run.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len != 0 ? event->name : "";
                // Picks out the files the save creates. The neighbour's own "link" entries raise
                // creation events as well and are passed over here.
                if (name.compare(0, 6, ".tavi-") != 0) continue;
                // Each link gets a new number because symlink fails when the name exists. The
                // rename then puts the link over the save's file in one step, so there is no
                // moment at which the name is free.
                const std::string link = shared + "/link" + std::to_string(links++);
                if (symlink(outside.c_str(), link.c_str()) == 0 &&
                    rename(link.c_str(), (shared + "/" + name).c_str()) == 0)
                    swapped.fetch_add(1);
            }
        }
    });
    int saved = 0;
    // A round may succeed or be refused with "$9411", depending on which thread is faster; another
    // message is a failure. The first round runs without an existing target and the later ones
    // replace a file, so both ways of saving are exercised.
    for (int round = 0; round < 200; ++round) {
        Status result = wave->SaveAs(wave, target.c_str());
        if (result == nullptr) {
            ++saved;
        } else {
            EXPECT_STREQ(result, "$9411");
        }
        if (round == 0) {
            ASSERT_TRUE(test::WriteBytes(target, {'o', 'l', 'd'}));  // an old file from now on
        }
    }
    // The thread is stopped and joined before the watch is closed, since it polls and reads that
    // descriptor until it ends.
    stop.store(true);
    neighbour.join();
    close(watch);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadBytes(outside, &bytes));
    EXPECT_EQ(bytes, theirs) << "the neighbour's file was written";
    struct stat info;
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the target is not a regular file";
    ASSERT_TRUE(ReadBytes(target, &bytes));
    // If the target does not hold the three old bytes, it must be a complete wave file with the
    // whole sound; a partly written file fails to parse or to compare.
    if (bytes != std::vector<uint8_t>{'o', 'l', 'd'}) {
        WaveFileParts parts = test::ParseWaveFile(bytes);
        ASSERT_TRUE(parts.ok);
        EXPECT_EQ(parts.data, sound);
    }
    // Without at least one swap the checks above would prove nothing, so a run in which the
    // neighbour was too slow counts as a failure. The number of completed saves depends on timing
    // and is just printed.
    EXPECT_GT(swapped.load(), 0) << "the neighbour never got its link in";
    std::printf("%d of 200 saves done, %d links swapped in\n", saved, swapped.load());
    wave->Close(wave);
}

// A name whose file part is empty, "." or ".." names a directory: "$9411", and nothing is
// written there (no hidden ".WAV"), in the current directory or the root.
TEST_F(SaveAsTest, ANameOfADirectoryIsRefused) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 80);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(mkdir(dir_.Path("here").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.Path("here/dir").c_str(), 0755), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The relative names in the list are resolved against the current directory, so the test moves
    // into a directory whose contents it knows. The previous directory is restored before the
    // listings are checked.
    ASSERT_EQ(chdir(dir_.Path("here").c_str()), 0);
    struct stat info;
    // Remembers whether the root already had such a file, so that the cleanup below removes it
    // only if it appeared during this test.
    const bool rootHadOne = lstat("/.WAV", &info) == 0;
    // The list covers the empty name, both dot names, and names ending in a separator. The
    // backslash counts as a separator too, although POSIX would accept it as part of a file name.
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("dir/"),
          std::string("dir/."), std::string("dir/.."), std::string("dir\\"), dir_.Path("here/"),
          std::string("/")}) {
        SCOPED_TRACE("\"" + name + "\"");
        EXPECT_STREQ(wave->SaveAs(wave, name.c_str()), "$9411");
    }
    EXPECT_EQ(chdir(previous), 0);
    const bool rootHasOne = lstat("/.WAV", &info) == 0;
    if (rootHasOne && !rootHadOne) unlink("/.WAV");
    EXPECT_EQ(rootHasOne, rootHadOne) << "written in the root";
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"here"});
    EXPECT_EQ(test::ScratchDir::List(dir_.Path("here")), std::vector<std::string>{"dir"});
    EXPECT_EQ(test::ScratchDir::List(dir_.Path("here/dir")), std::vector<std::string>{});
    // The names are refused before AVIFile is asked to open a file, not after an attempt that
    // failed.
    EXPECT_EQ(tavi::testing::FaultCalls("AVIFileOpenA"), 0u);
    // ".wav" is a file's name: a hidden file, as ever.
    ASSERT_EQ(wave->SaveAs(wave, dir_.Path("here/dir/.wav").c_str()), nullptr);
    EXPECT_EQ(test::ScratchDir::List(dir_.Path("here/dir")), std::vector<std::string>{".WAV"});
    wave->Close(wave);
}

// Covers the refusals that come before the save takes hold of something: bad arguments, a wave
// without a buffer, targets that cannot exist and a missing device.
TEST_F(SaveAsTest, RefusalsBeforeAnythingIsAcquired) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 80);
    ASSERT_NE(wave, nullptr);
    const std::string path = dir_.Path("x.wav");
    // The free function is called here because a null wave has no method table to call through.
    EXPECT_STREQ(SaveAs(nullptr, path.c_str()), "$9405");
    EXPECT_STREQ(wave->SaveAs(wave, nullptr), "$9405");
    // A wave without a buffer.
    WaveObject* bare = AllocateWave();
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->SaveAs(bare, path.c_str()), "$9428");
    // Null arguments and a missing buffer are found before AVIFileInit, in contrast to the
    // failures in the fault table, which each count one init and one exit.
    EXPECT_EQ(tavi::testing::FaultCalls("AVIFileInit"), 0u);
    // Targets that cannot be written: a missing directory, a name longer than 255 bytes.
    EXPECT_STREQ(wave->SaveAs(wave, dir_.Path("missing/x.wav").c_str()), "$9411");
    // 300 characters plus ".WAV" make 304 bytes, past the limit of 255 for one name.
    EXPECT_STREQ(wave->SaveAs(wave, dir_.Path(std::string(300, 'n')).c_str()), "$9411");
    EXPECT_EQ(tavi::testing::FaultCalls("AVIFileOpenA"), 0u) << "refused before the file is opened";
    EXPECT_EQ(avifile::InitCount(), 0);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});
    wave->Close(wave);
    // No output device.
    test::UnloadLibrary();
    // The same object and path gave "$9428" above. With the library unloaded the answer is
    // "$9405", so the check for the device comes before the check for the buffer.
    EXPECT_STREQ(bare->SaveAs(bare, path.c_str()), "$9405");
    ReleaseWave(bare);
}

}  // namespace
}  // namespace tavi
