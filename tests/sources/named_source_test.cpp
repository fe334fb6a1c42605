// AudioOpenWave and its attempts in turn: a resource of this program, a WAVE file, an AVI file;
// sounds made by sox and ffmpeg must come out byte for byte.
#include "sources/named_source.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/avifile/avi_image.h"
#include "sources/fixtures.h"
#include "sources/riff_image.h"
#include "sources/riff_wave.h"
#include "sources/temp_dir.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

using tavi::testing::FaultArm;
using tavi::testing::FaultCalls;

// The whole buffer of the wave, as it was filled.
Bytes BufferBytes(WaveObject* wave) {
    WaveState* state = StateOf(wave);
    LPVOID one = nullptr;
    LPVOID two = nullptr;
    DWORD oneBytes = 0;
    DWORD twoBytes = 0;
    // Locks the whole buffer from offset 0. DirectSound may hand a locked range back in two pieces
    // when it wraps, so both are collected in order. A failed lock gives an empty result, which
    // cannot equal the non-empty samples the tests expect.
    if (state->buffer->Lock(0, state->bufferBytes, &one, &oneBytes, &two, &twoBytes, 0) != DS_OK) {
        return {};
    }
    Bytes bytes(static_cast<uint8_t*>(one), static_cast<uint8_t*>(one) + oneBytes);
    if (twoBytes != 0)
        bytes.insert(bytes.end(), static_cast<uint8_t*>(two),
                     static_cast<uint8_t*>(two) + twoBytes);
    // The copy has to be finished by now, because the two pointers are valid only while the lock
    // is held. Unlock needs the same pointers and sizes that Lock gave.
    state->buffer->Unlock(one, oneBytes, two, twoBytes);
    return bytes;
}

Bytes DataFile(const char* name) {
    return ReadAll(TestSourceDir() + "/tests/sources/data/" + name);
}

// The sample bytes of a hand-built or committed WAVE image.
Bytes WaveData(const Bytes& image) {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (FindWaveChunks(image.data(), image.size(), nullptr, &data, &bytes) == 0) return {};
    // FindWaveChunks points into the image, so the samples are copied out. Callers can then pass a
    // temporary image and keep the result.
    return Bytes(data, data + bytes);
}

// What a source may leave behind, by kind; empty when nothing is (the device itself stays).
std::string SourceLeft() {
    std::string left;
    for (const char* kind : {"file handle", "mapping handle", "view", "PAVIFILE", "PAVISTREAM",
                             "IDirectSoundBuffer", "buffer lock"}) {
        int64_t live = tavi::testing::LedgerLive(kind);
        // The test is for any value other than zero, so a negative count would be reported as well
        // as a leftover.
        if (live != 0) left += std::string(kind) + "=" + std::to_string(live) + " ";
    }
    return left;
}

class NamedSourceTest : public LibraryTest {
  protected:
    TempDir dir_;
};

// One sound and what opening it must give: decoded names the raw samples to compare with, and the
// remaining fields are the values expected in the wave's state.
struct SoundCase {
    const char* file;
    const char* decoded;
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
};

// Test listings show the file, not the record's bytes.
void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.file;
}

// The parameter interface is added in a class of its own, so the TEST_F tests on NamedSourceTest
// stay free of it and run once each.
class RealFilesTest : public NamedSourceTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(RealFilesTest, GiveTheToolsOwnDecode) {
    const SoundCase& c = GetParam();
    std::string path = Fixture(c.file);
    ASSERT_FALSE(path.empty()) << "fixtures could not be made";
    Bytes expected = ReadAll(Fixture(c.decoded));
    ASSERT_FALSE(expected.empty());

    // The negative offset must come back unchanged as timeOffsetMs below. The second argument is
    // not checked here.
    WaveObject* wave = AudioOpenWave(-250, 0xDEADBEEF, path.c_str());
    ASSERT_NE(wave, nullptr);
    WaveState* state = StateOf(wave);
    EXPECT_EQ(state->sampleRate, c.rate);
    EXPECT_EQ(state->channels, c.channels);
    EXPECT_EQ(state->bitsPerSample, c.bits);
    EXPECT_EQ(state->timeOffsetMs, -250);
    // Bytes in one frame: 2 channels of 24 bits give 2 * 24 / 8 = 6, and at 192000 frames a second
    // the byte rate is then 1152000.
    uint32_t block = c.channels * c.bits / 8u;
    EXPECT_EQ(state->avgBytesPerSec, c.rate * block);
    // The integer division drops a partial frame at the end: with 6-byte frames, 100 decoded bytes
    // become 100 / 6 * 6 = 96.
    expected.resize(expected.size() / block * block);  // whole frames
    EXPECT_EQ(state->bufferBytes, expected.size());
    EXPECT_TRUE(BufferBytes(wave) == expected) << "the buffer differs from the tool's decode";
    EXPECT_EQ(tavi::testing::LedgerLive("view"), 0)
        << "the view is unmapped once the buffer is filled";
    EXPECT_EQ(tavi::testing::LedgerLive("PAVIFILE"), 0);
    // Close reports success as a null status.
    EXPECT_EQ(wave->Close(wave), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, RealFilesTest,
    ::testing::Values(SoundCase{"sox_u8_mono.wav", "sox_u8_mono.raw", 8000, 1, 8},
                      SoundCase{"sox_s16_mono.wav", "sox_s16_mono.raw", 22050, 1, 16},
                      SoundCase{"sox_s16_stereo.wav", "sox_s16_stereo.raw", 44100, 2, 16},
                      SoundCase{"sndfile_s16_stereo.wav", "sndfile_s16_stereo.raw", 44100, 2, 16},
                      SoundCase{"sndfile_u8_mono.wav", "sndfile_u8_mono.raw", 8000, 1, 8},
                      SoundCase{"sndfile_u8_list.wav", "sndfile_u8_list.raw", 8000, 1, 8},
                      SoundCase{"ffmpeg_list.wav", "ffmpeg_list.raw", 11025, 1, 16},
                      SoundCase{"ffmpeg_pipe.wav", "ffmpeg_pipe.raw", 11025, 1, 16},
                      SoundCase{"ffmpeg_ext_s16_96k.wav", "ffmpeg_ext_s16_96k.raw", 96000, 2, 16},
                      SoundCase{"ffmpeg_ext_s24_mono.wav", "ffmpeg_ext_s24_mono.raw", 44100, 1, 24},
                      SoundCase{"sox_ext_s32_stereo.wav", "sox_ext_s32_stereo.raw", 48000, 2, 32},
                      SoundCase{"ffmpeg_176k.wav", "ffmpeg_176k.raw", 176400, 1, 16},
                      SoundCase{"sox_ext_s24_192k.wav", "sox_ext_s24_192k.raw", 192000, 2, 24},
                      SoundCase{"sox_f32_stereo.wav", "sox_f32_stereo.raw", 44100, 2, 32},
                      SoundCase{"sndfile_f32_stereo.wav", "sndfile_f32_stereo.raw", 44100, 2, 32},
                      SoundCase{"ffmpeg_ext_f32_96k.wav", "ffmpeg_ext_f32_96k.raw", 96000, 1, 32},
                      SoundCase{"avi_video_audio.avi", "avi_video_audio.raw", 22050, 1, 16},
                      SoundCase{"avi_two_audio.avi", "avi_two_audio.raw", 22050, 1, 8},
                      SoundCase{"avi_audio_only.avi", "avi_audio_only.raw", 44100, 2, 16},
                      SoundCase{"avi_ext_s24.avi", "avi_ext_s24.raw", 44100, 2, 24},
                      SoundCase{"avi_ext_f32.avi", "avi_ext_f32.raw", 48000, 1, 32}),
    [](const ::testing::TestParamInfo<SoundCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so the dots
        // of the file name are replaced: "avi_ext_s24.avi" becomes "avi_ext_s24_avi". The names
        // must also differ from one another, which the extension helps to keep.
        std::string name = info.param.file;
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name;
    });

TEST_F(NamedSourceTest, AnExtensibleRecordReachesTheBufferWhole) {
    for (const char* file :
         {"ffmpeg_ext_s24_mono.wav", "ffmpeg_ext_f32_96k.wav", "ffmpeg_ext_f64.wav"}) {
        SCOPED_TRACE(file);
        std::string path = Fixture(file);
        ASSERT_FALSE(path.empty());
        const uint8_t* fmt = nullptr;
        uint32_t fmtBytes = 0;
        Bytes image = ReadAll(path);
        // fmt points into image, so image has to stay alive and unchanged until the records are
        // compared below.
        ASSERT_EQ(FindWaveChunks(image.data(), image.size(), &fmt, nullptr, nullptr, &fmtBytes), 1);
        // An extensible record is the 18 bytes of WAVEFORMATEX followed by a 22-byte extension.
        ASSERT_EQ(fmtBytes, 40u);

        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        // Larger than the 40 bytes expected, so a longer record would show up in size instead of
        // being cut to fit.
        uint8_t record[64];
        DWORD size = 0;
        ASSERT_EQ(StateOf(wave)->buffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(record),
                                                   sizeof(record), &size),
                  DS_OK);
        ASSERT_EQ(size, 40u);
        EXPECT_TRUE(Bytes(record, record + size) == Bytes(fmt, fmt + fmtBytes));
        wave->Close(wave);
    }
    EXPECT_EQ(SourceLeft(), "");
}

// The plain float records that sox (18 bytes) and libsndfile (16) write are kept as DirectSound
// keeps a plain record: 18 bytes with a cbSize of 0.
TEST_F(NamedSourceTest, APlainFloatRecordIsKeptWithoutExtension) {
    for (const char* file : {"sox_f32_stereo.wav", "sndfile_f32_stereo.wav"}) {
        SCOPED_TRACE(file);
        WaveObject* wave = AudioOpenWave(0, 0, Fixture(file).c_str());
        ASSERT_NE(wave, nullptr);
        WAVEFORMATEX record;
        // The filler makes the later check of cbSize meaningful: a 0 there can only have been
        // written by GetFormat.
        std::memset(&record, 0xEE, sizeof(record));
        DWORD size = 0;
        ASSERT_EQ(StateOf(wave)->buffer->GetFormat(&record, sizeof(record), &size), DS_OK);
        EXPECT_EQ(size, sizeof(WAVEFORMATEX));
        EXPECT_EQ(record.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        // Two channels of 4-byte floats.
        EXPECT_EQ(record.nBlockAlign, 8u);
        EXPECT_EQ(record.wBitsPerSample, 32u);
        EXPECT_EQ(record.cbSize, 0u);
        wave->Close(wave);
    }
}

TEST_F(NamedSourceTest, AnAviPathFallsThroughToTheAviAttempt) {
    std::string path = Fixture("avi_video_audio.avi");
    ASSERT_FALSE(path.empty());
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(FaultCalls("FindResourceA"), 1u);
    // Mapped for the walk, which found no WAVE, then to see that it is no RIFF WAVE at all.
    EXPECT_EQ(FaultCalls("CreateFileMappingA"), 2u) << "the file was mapped and found no WAVE";
    EXPECT_EQ(FaultCalls("AVIFileOpenA"), 1u);
    wave->Close(wave);
}

// AVIFileOpenA makes its handler through COM, so the attempt brackets its own use of AVIFile:
// AVIFileInit before the open, AVIFileExit after the last release, on every way out.
TEST_F(NamedSourceTest, TheAviAttemptInitialisesAvifileAroundItsOwnUseOnEveryPath) {
    const struct {
        const char* file;
        const char* failing;  // null: nothing fails
        bool opens;
    } cases[] = {
        {"avi_video_audio.avi", nullptr, true},
        {"avi_video_only.avi", nullptr, false},
        {"avi_video_audio.avi", "AVIFileOpenA", false},
        {"avi_video_audio.avi", "AVIFileInfoA", false},
        {"avi_video_audio.avi", "AVIFileGetStream", false},
        {"avi_video_audio.avi", "AVIStreamInfoA", true},  // the video stream's: audio follows
        {"avi_video_audio.avi", "AVIStreamReadFormat", false},
        {"avi_video_audio.avi", "AVIStreamRead", false},
        {"avi_video_audio.avi", "IDirectSound::CreateSoundBuffer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.failing ? std::string(" failing ") + c.failing : ""));
        // Enabled anew for each case so that counts and log start over. The checks for exactly one
        // AVIFileInit and one AVIFileExit depend on this.
        tavi::testing::FaultsEnable();
        if (c.failing != nullptr) FaultArm(c.failing, 1, E_FAIL);
        WaveObject* wave = AudioOpenWave(0, 0, Fixture(c.file).c_str());
        // Copied before the wave is closed, so the log holds what the open did and nothing from
        // Close.
        std::vector<std::string> log = tavi::testing::CallLog();
        EXPECT_EQ(wave != nullptr, c.opens);
        EXPECT_EQ(FaultCalls("AVIFileInit"), 1u);
        EXPECT_EQ(FaultCalls("AVIFileExit"), 1u);
        EXPECT_EQ(tavi::testing::LedgerLive("AVIFileInit"), 0);
        // Gives the position of the first call of that name, or the log's size when there is none.
        // A missing AVIFileInit therefore fails the comparison below, since no position is greater
        // than the size.
        auto at = [&log](const char* call) {
            return std::find(log.begin(), log.end(), call) - log.begin();
        };
        EXPECT_LT(at("AVIFileInit"), at("AVIFileOpenA"));
        // Nothing of AVIFile is called after the exit.
        auto exit = std::find(log.begin(), log.end(), "AVIFileExit");
        ASSERT_NE(exit, log.end());
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // search begins after the first AVIFileExit, so a second exit would be caught too.
        EXPECT_TRUE(std::none_of(exit + 1, log.end(), [](const std::string& call) {
            return call.rfind("AVI", 0) == 0;
        }));
        if (wave != nullptr) wave->Close(wave);
        EXPECT_EQ(SourceLeft(), "");
    }
}

TEST_F(NamedSourceTest, AVideoOnlyAviHasNoSound) {
    EXPECT_EQ(AudioOpenWave(0, 0, Fixture("avi_video_only.avi").c_str()), nullptr);
    // With no audio stream in the file, the attempt ends before any format is read.
    EXPECT_EQ(FaultCalls("AVIStreamReadFormat"), 0u);
}

TEST_F(NamedSourceTest, AResourceOfTheProgramComesFirst) {
    Bytes chime = DataFile("chime.wav");
    ASSERT_FALSE(chime.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The names in the table double as relative paths, so the process has to stand in the
    // directory that holds the files of the same names. The old working directory is restored at
    // the end because it belongs to the whole process.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Files of the same names as the resources, with other sounds.
    Bytes other =
        Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 16000, 8)), Chunk("data", Ramp(50, 100))});
    // These files run at 16000, while the usable resources run at 8000 and 11025, so the rate
    // alone tells which of the two was opened.
    for (const char* name : {"chime", "SHORT_FMT", "NOT_A_WAVE", "#7"}) dir_.Write(name, other);

    const struct {
        const char* name;
        Bytes expected;
        uint32_t rate;
    } cases[] = {
        {"chime", WaveData(chime), 8000},
        {"#7", WaveData(DataFile("seven.wav")), 11025},
        {"SHORT_FMT", WaveData(other), 16000},   // a resource with a short "fmt " gives way
        {"NOT_A_WAVE", WaveData(other), 16000},  // so does one that is no RIFF WAVE image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaveObject* wave = AudioOpenWave(0, 0, c.name);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(StateOf(wave)->sampleRate, c.rate);
        EXPECT_TRUE(BufferBytes(wave) == c.expected);
        wave->Close(wave);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

// An integer id is a resource or nothing: it never goes on to the file or AVI attempts, where
// it would be read as a path.
TEST_F(NamedSourceTest, AnIntegerIdIsOnlyEverAResource) {
    const struct {
        WORD id;
        uint32_t rate;  // 0: no wave
    } cases[] = {
        {7, 11025},  // "seven.wav"
        {9, 0},      // a resource that is no RIFF WAVE image
        {4242, 0},   // no such resource
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts the counts again, because the two checks for zero calls below are meant for this
        // id alone.
        tavi::testing::FaultsEnable();
        // The macro stores the id in the pointer value itself, so there is no string behind it.
        // Code that read it as a path would dereference an address such as 7.
        WaveObject* wave = AudioOpenWave(0, 0, MAKEINTRESOURCEA(c.id));
        EXPECT_EQ(FaultCalls("CreateFileA"), 0u);
        EXPECT_EQ(FaultCalls("AVIFileOpenA"), 0u);
        if (c.rate == 0) {
            EXPECT_EQ(wave, nullptr);
        } else {
            ASSERT_NE(wave, nullptr);
            EXPECT_EQ(StateOf(wave)->sampleRate, c.rate);
            wave->Close(wave);
        }
        EXPECT_EQ(SourceLeft(), "");
    }
}

TEST_F(NamedSourceTest, NamesThatNoAttemptCanUseGiveNullAndLeaveNothing) {
    mkdir((dir_.path() + "/folder").c_str(), 0700);
    // A blocking open of a FIFO for reading waits until something opens it for writing. Nothing
    // does so here, so an attempt that waited would hang the test.
    mkfifo((dir_.path() + "/fifo").c_str(), 0600);
    // The record in short.wav has 13 bytes, one fewer than the 14-byte record that opens in
    // AFormatRecordTakesNothingFromOutsideItsChunk. The last file has a usable format but no
    // samples.
    const std::string cases[] = {
        dir_.path() + "/fifo",  // neither attempt waits for a writer
        dir_.path() + "/missing.wav",
        dir_.path() + "/folder",
        dir_.Write("empty.wav", Bytes()),
        dir_.Write("text.wav", Bytes(300, 't')),
        dir_.Write("short.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8, 13)),
                                              Chunk("data", Ramp(8))})),
        dir_.Write("empty_data.wav",
                   Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Bytes())})),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AudioOpenWave(0, 0, path.c_str()), nullptr);
        EXPECT_EQ(SourceLeft(), "");
    }
    EXPECT_EQ(AudioOpenWave(0, 0, nullptr), nullptr);
    EXPECT_NE(CurrentDevice(), nullptr) << "the device is made before the name is looked at";
}

// A "data" chunk cut short (a streaming writer's 0xFFFFFFFF, a file cut off) counts only the
// whole frames that are present; one whose size is declared as it is keeps its bytes.
TEST_F(NamedSourceTest, AClippedDataChunkCountsOnlyWholeFrames) {
    const struct {
        const char* name;
        int64_t declared;  // -1: the data's own size
        size_t present;
        uint32_t bufferBytes;  // 0: no wave
    } cases[] = {
        {"streaming.wav", 0xFFFFFFFF, 42, 40},
        {"streaming_whole.wav", 0xFFFFFFFF, 40, 40},
        {"cut.wav", 400, 42, 40},
        {"declared.wav", -1, 42, 42},
        {"less_than_a_frame.wav", 0xFFFFFFFF, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 16-bit stereo: four bytes a frame. The data chunk is last, so the image ends with it.
        const Bytes data = Ramp(c.present, 1);
        Bytes chunk = Chunk("data", data, c.declared);
        chunk.resize(8 + data.size());
        const Bytes image = Riff("WAVE", {Chunk("fmt ", PcmRecord(2, 8000, 16)), chunk});
        const std::string path = dir_.Write(c.name, image);
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        if (c.bufferBytes == 0) {
            EXPECT_EQ(wave, nullptr);
            continue;
        }
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(StateOf(wave)->bufferBytes, c.bufferBytes);
        EXPECT_TRUE(BufferBytes(wave) == Bytes(data.begin(), data.begin() + c.bufferBytes));
        wave->Close(wave);
        EXPECT_EQ(SourceLeft(), "");
    }
}

// Only a file that is not a RIFF WAVE goes on to the AVI attempt: one that the walk refused
// gives null at once, and the AVI reader never sees it.
TEST_F(NamedSourceTest, ARiffWaveThatTheWalkRefusedIsNoAvi) {
    // "RIFF" and "fmt " sizes of 0xFFFFFFF0 in 36 bytes.
    Bytes hostile = {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W',  'A',
                     'V', 'E', 'f', 'm', 't',  ' ',  0xF0, 0xFF, 0xFF, 0xFF};
    const Bytes record = PcmRecord(1, 8000, 8);
    hostile.insert(hostile.end(), record.begin(), record.end());
    ASSERT_EQ(hostile.size(), 36u);
    Bytes justTheHeader = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const struct {
        const char* name;
        Bytes image;
        bool aviAttempt;
    } cases[] = {
        {"hostile.wav", hostile, false},
        {"header.wav", justTheHeader, false},
        {"no_data.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8))}), false},
        {"short_fmt.wav", Riff("WAVE", {Chunk("fmt ", Ramp(10)), Chunk("data", Ramp(8))}), false},
        // Not a RIFF WAVE: the AVI attempt decides.
        {"eleven.wav", Bytes(justTheHeader.begin(), justTheHeader.end() - 1), true},
        {"rifx.wav", Riff("WAVX", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(8))}),
         true},
        {"broken.avi", Riff("AVI ", {Chunk("JUNK", Ramp(8))}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Write(c.name, c.image);
        const uint64_t opens = FaultCalls("AVIFileOpenA");
        EXPECT_EQ(AudioOpenWave(0, 0, path.c_str()), nullptr);
        EXPECT_EQ(FaultCalls("AVIFileOpenA") - opens, c.aviAttempt ? 1u : 0u);
        EXPECT_EQ(SourceLeft(), "");
    }
}

TEST_F(NamedSourceTest, AFormatRecordTakesNothingFromOutsideItsChunk) {
    // 14 bytes: the sample width comes from the block and the channels, not from the "LIST" that
    // follows.
    Bytes fmt = PcmRecord(2, 8000, 16, 14);
    std::string path = dir_.Write(
        "wf.wav",
        Riff("WAVE", {Chunk("fmt ", fmt), Chunk("LIST", Ramp(8, 0x40)), Chunk("data", Ramp(64))}));
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr);
    // The record gives a block of 4 bytes for 2 channels, so 4 / 2 * 8 = 16 bits. Reading two
    // bytes past the record would take the "LI" of the next identifier as the width, which is
    // 18764.
    EXPECT_EQ(StateOf(wave)->bitsPerSample, 16);
    EXPECT_EQ(StateOf(wave)->channels, 2);
    EXPECT_TRUE(BufferBytes(wave) == Ramp(64));
    wave->Close(wave);
}

TEST_F(NamedSourceTest, AFoundWaveFileDecidesTheOutcome) {
    std::string path = dir_.Write(
        "tone.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 16)), Chunk("data", Ramp(32))}));
    // The file itself is a usable WAVE, so the open gets as far as creating the buffer before it
    // fails.
    FaultArm("IDirectSound::CreateSoundBuffer", 1, DSERR_BADFORMAT);
    EXPECT_EQ(AudioOpenWave(0, 0, path.c_str()), nullptr);
    EXPECT_EQ(FaultCalls("AVIFileOpenA"), 0u) << "no AVI attempt after a found file";
    EXPECT_EQ(tavi::testing::LedgerLive("view"), 0);

    OutputDevice* device = CurrentDevice();
    ASSERT_NE(device, nullptr);
    // The second half calls OpenNamedSource directly, because AudioOpenWave gives only null on
    // failure and hides both the status and the wave's state.
    WaveObject* wave = AllocateWave();
    ASSERT_NE(wave, nullptr);
    // Lock comes after the buffer is made, so this failure strikes with a buffer already in
    // existence. The null check below shows that it is not left on the wave.
    FaultArm("IDirectSoundBuffer::Lock", 1, DSERR_INVALIDCALL);
    EXPECT_EQ(OpenNamedSource(device, wave, path.c_str()), status::kInvalidCall);
    EXPECT_EQ(StateOf(wave)->buffer, nullptr);
    // A failed OpenNamedSource leaves the wave with its caller, who still has to release it.
    ReleaseWave(wave);
}

TEST_F(NamedSourceTest, MissingPartsAreRefusedFirst) {
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    EXPECT_EQ(OpenNamedSource(CurrentDevice(), nullptr, "x"), status::kNullPointer);
    WaveObject* wave = AllocateWave();
    ASSERT_NE(wave, nullptr);
    // A dummy that points to no object. The null found afterwards shows that the field is cleared
    // even when the call is refused, and that the old value is overwritten without being released.
    StateOf(wave)->buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(OpenNamedSource(nullptr, wave, "x"), status::kNullPointer);
    EXPECT_EQ(StateOf(wave)->buffer, nullptr);
    // A device that exists but is filled with zeros is refused with the same status as a null one.
    OutputDevice empty;
    std::memset(static_cast<void*>(&empty), 0, sizeof(empty));
    EXPECT_EQ(OpenNamedSource(&empty, wave, "x"), status::kNullPointer);
    // None of the three refusals got as far as looking up the name.
    EXPECT_EQ(FaultCalls("FindResourceA"), 0u);
    ReleaseWave(wave);
}

// The AVI attempt's failures, each on the file of video then audio unless said otherwise.
TEST_F(NamedSourceTest, EveryAviFailureGivesNoSoundAndReleasesEverything) {
    std::string videoAudio = Fixture("avi_video_audio.avi");
    std::string twoAudio = Fixture("avi_two_audio.avi");
    ASSERT_FALSE(videoAudio.empty());
    const struct {
        const char* call;
        // Which call of that name fails, counting from 1. With video first and audio second,
        // failing the second AVIStreamInfoA hits the audio stream.
        uint32_t nth;
        // Held by reference, so the two strings above have to outlive the table.
        const std::string& file;
    } cases[] = {
        {"AVIFileOpenA", 1, videoAudio},      {"AVIFileInfoA", 1, videoAudio},
        {"AVIFileGetStream", 1, videoAudio},  {"AVIFileGetStream", 2, videoAudio},
        {"AVIStreamInfoA", 2, videoAudio},     // the audio stream's information cannot be read
        {"AVIStreamReadFormat", 1, twoAudio},  // and the second audio stream is not tried
        {"AVIStreamRead", 1, videoAudio},
    };
    OutputDevice* device = nullptr;
    // OpenAviAudio takes the device as an argument and is called directly here, so the device has
    // to be made first.
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    device = CurrentDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        tavi::testing::FaultsEnable();
        FaultArm(c.call, c.nth, AVIERR_FILEREAD);
        WaveObject* wave = AllocateWave();
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(OpenAviAudio(device, wave, c.file.c_str()), status::kNoSound);
        EXPECT_EQ(StateOf(wave)->buffer, nullptr);
        // This holds for a failed AVIStreamRead too, which shows that the samples are read before
        // the buffer is created.
        EXPECT_EQ(FaultCalls("IDirectSound::CreateSoundBuffer"), 0u);
        // In the file with two audio streams, a second call would mean that the next stream was
        // tried after the first one's format failed.
        EXPECT_LE(FaultCalls("AVIStreamReadFormat"), 1u);
        EXPECT_EQ(SourceLeft(), "");
        ReleaseWave(wave);
    }
}

TEST_F(NamedSourceTest, AStreamWhoseInformationFailsIsNotTakenForAudio) {
    // The first of two audio streams cannot describe itself: the second one is the sound.
    FaultArm("AVIStreamInfoA", 1, AVIERR_FILEREAD);
    WaveObject* wave = AudioOpenWave(0, 0, Fixture("avi_two_audio.avi").c_str());
    ASSERT_NE(wave, nullptr);
    // The first audio stream has 8 bits and the second has 16, so the width tells which one was
    // opened.
    EXPECT_EQ(StateOf(wave)->bitsPerSample, 16);
    Bytes second = ReadAll(Fixture("avi_two_audio.second.raw"));
    // The file's length at the second stream's rate bounds what is asked for.
    Bytes got = BufferBytes(wave);
    // Must stop the test when it fails: std::equal below walks the second range for as long as the
    // first and would run past its end.
    ASSERT_LE(got.size(), second.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), second.begin()));
    wave->Close(wave);
}

// Hand-built AVIs of one PCM stream (a sample a byte), whose headers say what they like of the
// file's length and the stream's rate.
Bytes AudioAvi(uint32_t microSecPerFrame, uint32_t frames, uint32_t rate, uint32_t streamLength,
               uint32_t avgBytes, const Bytes& samples) {
    Bytes format = PcmRecord(1, rate, 8);
    for (int i = 0; i < 4; ++i) format[8 + i] = static_cast<uint8_t>(avgBytes >> (8 * i));
    const Bytes strh = AudioStreamHeader(rate, streamLength, 1);
    Bytes avih;
    Put32(avih, microSecPerFrame);
    avih.resize(16, 0);
    Put32(avih, frames);
    Put32(avih, 0);
    Put32(avih, 1);
    avih.resize(56, 0);
    return Riff("AVI ", {List("hdrl", {Chunk("avih", avih),
                                       List("strl", {Chunk("strh", strh), Chunk("strf", format)})}),
                         List("movi", {Chunk("00wb", samples)})});
}

// The stream is read by its own samples, from its start to its end: neither the file's length
// nor the byte rate bounds it.
TEST_F(NamedSourceTest, TheStreamsOwnSamplesSetWhatIsRead) {
    const struct {
        const char* what;
        Bytes file;
        size_t bytes;  // 0: no sound
    } cases[] = {
        {"a stream of length 0", AudioAvi(0, 0, 8000, 0, 8000, Ramp(100)), 0},
        {"a stream longer than the file's length", AudioAvi(1000, 3, 8000, 100, 8000, Ramp(100)),
         100},
        {"the stream's length ends it", AudioAvi(1000, 3, 8000, 24, 8000, Ramp(100)), 24},
        {"a length past the stream's bytes", AudioAvi(1000000, 0, 8000, 0xFFFFFFFF, 8000, Ramp(10)),
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t creates = FaultCalls("IDirectSound::CreateSoundBuffer");
        WaveObject* wave = AudioOpenWave(0, 0, dir_.Write("a.avi", c.file).c_str());
        if (c.bytes == 0) {
            EXPECT_EQ(wave, nullptr);
            EXPECT_EQ(FaultCalls("IDirectSound::CreateSoundBuffer"), creates)
                << "no sound was found";
        } else {
            ASSERT_NE(wave, nullptr);
            EXPECT_EQ(StateOf(wave)->bufferBytes, c.bytes) << "exactly the bytes delivered";
            EXPECT_TRUE(BufferBytes(wave) == Ramp(c.bytes));
            wave->Close(wave);
        }
        EXPECT_EQ(SourceLeft(), "");
    }
}

}  // namespace
}  // namespace tavi::test

namespace tavi::test {
namespace {

// One 64 KiB chunk named 30,000 times by the index: what it decodes to is bounded by the file,
// as an honest file of the same size is.
TEST_F(NamedSourceTest, AnIndexThatRepeatsAChunkCountsItOnce) {
    const uint32_t chunkBytes = 65536;
    const IndexBomb files = MakeIndexBomb(PcmRecord(1, 8000, 8), chunkBytes, 30000);
    const Bytes& bomb = files.bomb;
    const Bytes& honest = files.honest;
    ASSERT_GT(bomb.size(), 540000u);
    ASSERT_LE(honest.size(), bomb.size());
    ASSERT_GE(honest.size() * 10, bomb.size() * 9);

    WaveObject* fromBomb = AudioOpenWave(0, 0, dir_.Write("bomb.avi", bomb).c_str());
    ASSERT_NE(fromBomb, nullptr);
    WaveObject* fromHonest = AudioOpenWave(0, 0, dir_.Write("honest.avi", honest).c_str());
    ASSERT_NE(fromHonest, nullptr);
    EXPECT_EQ(StateOf(fromBomb)->bufferBytes, chunkBytes) << "the chunk, once";
    EXPECT_EQ(StateOf(fromHonest)->bufferBytes, files.honestChunks * chunkBytes);
    EXPECT_LE(StateOf(fromBomb)->bufferBytes, 2 * StateOf(fromHonest)->bufferBytes);
    EXPECT_TRUE(BufferBytes(fromBomb) == Ramp(chunkBytes));
    fromBomb->Close(fromBomb);
    fromHonest->Close(fromHonest);
    EXPECT_EQ(SourceLeft(), "");
}

}  // namespace
}  // namespace tavi::test

namespace tavi::test {
namespace {

// After a null, the thread's last error is the cause that decided it, as Windows gives it: not
// what the AVI reader or the clean-up left behind.
TEST_F(NamedSourceTest, AfterANullTheLastErrorIsTheCause) {
    Bytes hostile = {'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W',  'A',
                     'V', 'E', 'f', 'm', 't',  ' ',  0xF0, 0xFF, 0xFF, 0xFF};
    const Bytes record = PcmRecord(1, 8000, 8);
    hostile.insert(hostile.end(), record.begin(), record.end());
    const std::string missingFile = dir_.path() + "/missing.wav";
    const std::string missingFolder = dir_.path() + "/no/such/folder/a.wav";
    const std::string folder = dir_.path();
    const std::string wave = dir_.Write("hostile.wav", hostile);
    const std::string text = dir_.Write("text.avi", Bytes(100, 'x'));
    const std::string noAudio = Fixture("avi_video_only.avi");
    ASSERT_FALSE(noAudio.empty());
    const struct {
        const char* what;
        const std::string& path;
        DWORD cause;
    } cases[] = {
        {"a missing file", missingFile, ERROR_FILE_NOT_FOUND},
        {"a missing folder", missingFolder, ERROR_PATH_NOT_FOUND},
        {"a folder", folder, ERROR_ACCESS_DENIED},
        {"a RIFF WAVE that the walk refuses", wave, ERROR_BAD_FORMAT},
        {"neither WAVE nor AVI", text, ERROR_BAD_FORMAT},
        {"an AVI without audio", noAudio, ERROR_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(12345);
        EXPECT_EQ(AudioOpenWave(0, 0, c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.cause);
        EXPECT_EQ(SourceLeft(), "");
    }
}

}  // namespace
}  // namespace tavi::test

namespace tavi::test {
namespace {

// A stream in a format that no codec takes is refused before any of it is read.
TEST_F(NamedSourceTest, AFormatThatNoCodecTakesIsRefusedBeforeAnyRead) {
    Bytes file = PcmAvi(PcmRecord(1, 8000, 8), {Chunk("00wb", Ramp(4096))}, Entries({4}, 4096));
    bool patched = false;
    for (size_t at = 0; at + 10 <= file.size() && !patched; ++at) {
        if (std::memcmp(&file[at], "strf", 4) == 0) {
            file[at + 8] = 0x34;  // format tag 0x1234: nobody's
            file[at + 9] = 0x12;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    const uint64_t reads = FaultCalls("AVIStreamRead");
    EXPECT_EQ(AudioOpenWave(0, 0, dir_.Write("unknown.avi", file).c_str()), nullptr);
    EXPECT_EQ(FaultCalls("AVIStreamRead"), reads) << "nothing of the stream was read";
    EXPECT_EQ(FaultCalls("AVIStreamReadFormat"), 1u);
    EXPECT_EQ(SourceLeft(), "");
}

}  // namespace
}  // namespace tavi::test
