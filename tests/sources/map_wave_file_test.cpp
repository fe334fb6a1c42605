// MapWaveFile over real files: what it finds, and that every path leaves nothing open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/testing/testing.h"
#include "sources/fixtures.h"
#include "sources/riff_image.h"
#include "sources/riff_wave.h"
#include "sources/temp_dir.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

// Runs MapWaveFile on files written to a temporary directory and checks its outputs together with
// the ledger of open handles and views. Map passes the fixture's own fields as the outputs, so a
// test calls it and then reads the fields. SetUp turns fault tracking on before a test, and
// TearDown requires an empty ledger before turning it off, so a test whose mapping succeeds has to
// unmap view_ itself.
class MapWaveFileTest : public ::testing::Test {
  protected:
    void SetUp() override { tavi::testing::FaultsEnable(); }
    void TearDown() override {
        EXPECT_EQ(tavi::testing::LedgerReport(), "") << "handles or views left";
        tavi::testing::FaultsDisable();
    }

    int Map(const std::string& path) {
        return MapWaveFile(path.c_str(), &format_, &data_, &dataBytes_, &formatBytes_, &view_);
    }

    TempDir dir_;
    const uint8_t* format_ = nullptr;
    const uint8_t* data_ = nullptr;
    uint32_t dataBytes_ = 0;
    uint32_t formatBytes_ = 0;
    // Starts as a non-null dummy, so a null seen after a failed call was written by MapWaveFile
    // and is not just the initial value.
    const void* view_ = reinterpret_cast<const void*>(1);
};

TEST_F(MapWaveFileTest, HandsBackTheViewWithTheChunksInside) {
    Bytes image = Riff("WAVE", {Chunk("fmt ", PcmRecord(2, 22050, 16)), Chunk("data", Ramp(400))});
    ASSERT_EQ(Map(dir_.Write("tone.wav", image)), 1);
    ASSERT_NE(view_, nullptr);
    const uint8_t* view = static_cast<const uint8_t*>(view_);
    // The 12-byte RIFF header and an 8-byte chunk header put the format record at 20. Its 16 bytes
    // and the next chunk header put the samples at 20 + 16 + 8 = 44.
    EXPECT_EQ(format_, view + 20);
    EXPECT_EQ(formatBytes_, 16u);
    EXPECT_EQ(data_, view + 44);
    EXPECT_EQ(dataBytes_, 400u);
    EXPECT_EQ(0, std::memcmp(view, image.data(), image.size()));
    // Only the view is left: both handles were closed.
    EXPECT_EQ(tavi::testing::LedgerLive("view"), 1);
    EXPECT_EQ(tavi::testing::LedgerLive("file handle"), 0);
    EXPECT_EQ(tavi::testing::LedgerLive("mapping handle"), 0);
    EXPECT_TRUE(UnmapViewOfFile(view_));
}

TEST_F(MapWaveFileTest, TheFilesRealLengthBoundsTheWalk) {
    // A streaming writer's sizes: RIFF and data left at 0xFFFFFFFF.
    Bytes image =
        Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(333), 0xFFFFFFFF)},
             0xFFFFFFFF);
    ASSERT_EQ(Map(dir_.Write("stream.wav", image)), 1);
    EXPECT_EQ(dataBytes_, 334u);  // the data and the pad byte that Chunk wrote are what is there
    UnmapViewOfFile(view_);
}

// What a writer that died before its last header write leaves: sox's and ffmpeg's files with
// the RIFF size 0 are read to their end, every sample byte that the tools decode.
TEST_F(MapWaveFileTest, ARiffSizeOfZeroReadsTheChunksToTheEnd) {
    for (const char* name : {"sox_s16_stereo", "ffmpeg_list", "sox_ext_s32_stereo"}) {
        SCOPED_TRACE(name);
        const std::string original = Fixture(std::string(name) + ".wav");
        ASSERT_FALSE(original.empty()) << "fixtures could not be made";
        Bytes image = ReadAll(original);
        const Bytes decoded = ReadAll(Fixture(std::string(name) + ".raw"));
        ASSERT_GT(image.size(), 44u);
        std::fill(image.begin() + 4, image.begin() + 8, 0);
        ASSERT_EQ(Map(dir_.Write("crashed.wav", image)), 1);
        EXPECT_GE(formatBytes_, 16u);
        ASSERT_EQ(dataBytes_, decoded.size());
        EXPECT_EQ(std::memcmp(data_, decoded.data(), decoded.size()), 0);
        UnmapViewOfFile(view_);
    }
}

TEST_F(MapWaveFileTest, NothingUsableLeavesNothingOpen) {
    mkdir((dir_.path() + "/folder.wav").c_str(), 0700);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", dir_.path() + "/missing.wav"},
        {"directory", dir_.path() + "/folder.wav"},
        {"empty file", dir_.Write("empty.wav", Bytes())},
        {"AVI form", dir_.Write("movie.avi", Riff("AVI ", {Chunk("fmt ", PcmRecord(1, 8000, 8)),
                                                           Chunk("data", Ramp(4))}))},
        {"not RIFF", dir_.Write("text.wav", Bytes(100, 'x'))},
        {"short fmt",
         dir_.Write("short.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8, 12)),
                                               Chunk("data", Ramp(4))}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left null here, so the dummy is put back to make the next null count
        // as a result.
        view_ = reinterpret_cast<const void*>(1);
        EXPECT_EQ(Map(c.path), 0);
        EXPECT_EQ(view_, nullptr);
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
}

TEST_F(MapWaveFileTest, AFailedMappingOrViewClosesWhatWasOpened) {
    std::string path = dir_.Write(
        "tone.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(8))}));
    // These are in the order a mapping needs them, so each later failure leaves more to undo:
    // first nothing, then the file handle, then both handles.
    for (const char* call : {"CreateFileA", "CreateFileMappingA", "MapViewOfFile"}) {
        SCOPED_TRACE(call);
        tavi::testing::FaultArm(call, 1, 0);
        EXPECT_EQ(Map(path), 0);
        EXPECT_EQ(view_, nullptr);
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
}

// Records that Windows plays and sox and ffmpeg read: sox's extensible file with a mask that
// names every speaker for its two channels, and a plain one whose byte rate is not rate x block
// align. Each opens to the samples sox decodes.
class RecordsWindowsTakesTest : public LibraryTest {};

TEST_F(RecordsWindowsTakesTest, SurplusMaskBitsAndAnyByteRateOpen) {
    TempDir dir;
    const struct {
        const char* what;
        const char* file;
        size_t at;  // of the field, in the file
        uint32_t value;
    } cases[] = {
        {"a mask of 18 speakers for 2 channels", "sox_ext_s32_stereo", 20 + 20, 0x3FFFF},
        {"a mask of 7.1 for 2 channels", "sox_ext_s32_stereo", 20 + 20, 0x63F},
        {"a byte rate of 1000", "sox_s16_stereo", 20 + 8, 1000},
        {"twice the byte rate", "sox_s16_stereo", 20 + 8, 44100 * 4 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = Fixture(std::string(c.file) + ".wav");
        ASSERT_FALSE(original.empty()) << "fixtures could not be made";
        Bytes image = ReadAll(original);
        const Bytes decoded = ReadAll(Fixture(std::string(c.file) + ".raw"));
        ASSERT_GT(image.size(), c.at + 4);
        for (int i = 0; i < 4; ++i) image[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        const std::string path = dir.Write("changed.wav", image);
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        ASSERT_EQ(info.bufferBytes, decoded.size());
        Bytes pcm(info.bufferBytes);
        PCMWAVEFORMAT format;
        uint32_t count = info.bufferBytes;
        ASSERT_EQ(wave->ReadPcm(wave, &format, &count, pcm.data()), nullptr);
        EXPECT_EQ(pcm, decoded);
        wave->Close(wave);
    }
}

// Another thread cuts the file down while AudioOpenWave reads it, by its name (a lease holds
// it back until the view is given up) or through a descriptor it had open for writing before
// (no lease: the file is read). Whatever the moment, no signal: the wave is the sound the file
// held, a prefix of it, or null.
class ShrinkingFileTest : public LibraryTest {};

TEST_F(ShrinkingFileTest, ATruncationDuringTheOpenRaisesNoSignal) {
    TempDir dir;
    const uint32_t dataBytes = 24u << 20;
    Bytes samples(dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i) samples[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    const Bytes image =
        Riff("WAVE", {Chunk("fmt ", PcmRecord(2, 44100, 16)), Chunk("data", samples)});
    const std::string path = dir.path() + "/long.wav";
    int whole = 0, shorter = 0, none = 0;
    for (int round = 0; round < 16; ++round) {
        const bool byName = round % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << (byName ? " by name" : " by a writer"));
        dir.Write("long.wav", image);
        const int writer = byName ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE(byName || writer >= 0);
        std::atomic<bool> go{false};
        std::thread cutter([&] {
            while (!go.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(1000 * (round / 2)));
            const int cut = byName ? truncate(path.c_str(), 4096) : ftruncate(writer, 4096);
            EXPECT_EQ(cut, 0);
        });
        go.store(true);
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        cutter.join();
        if (writer >= 0) close(writer);
        if (wave == nullptr) {
            ++none;
            continue;
        }
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        ASSERT_LE(info.bufferBytes, dataBytes);
        Bytes read(info.bufferBytes);
        PCMWAVEFORMAT format;
        uint32_t count = info.bufferBytes;
        ASSERT_EQ(wave->ReadPcm(wave, &format, &count, read.data()), nullptr);
        EXPECT_EQ(std::memcmp(read.data(), samples.data(), count), 0) << "not the file's sound";
        (count == dataBytes ? whole : shorter)++;
        wave->Close(wave);
    }
    std::printf("whole %d, shorter %d, null %d\n", whole, shorter, none);
}

// The same during a decode: ffmpeg's IMA ADPCM file, cut by name or by a writer while the codec
// manager reads it. No signal; the wave, if any, is at most the whole sound.
TEST_F(ShrinkingFileTest, ATruncationDuringADecodeRaisesNoSignal) {
    TempDir dir;
    const std::string path = dir.path() + "/ima.wav";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "'sine=frequency=440:sample_rate=44100' -t 60 -ac 2 "
        "-c:a adpcm_ima_wav '" +
        path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes image = ReadAll(path);
    WaveObject* whole = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(whole, nullptr);
    WaveInfo all;
    ASSERT_EQ(whole->GetInfo(whole, &all), nullptr);
    whole->Close(whole);
    int opened = 0;
    for (int round = 0; round < 8; ++round) {
        const bool byName = round % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << (byName ? " by name" : " by a writer"));
        dir.Write("ima.wav", image);
        const int writer = byName ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_TRUE(byName || writer >= 0);
        std::atomic<bool> go{false};
        std::thread cutter([&] {
            while (!go.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(2000 * (round / 2)));
            const int cut = byName ? truncate(path.c_str(), 1000) : ftruncate(writer, 1000);
            EXPECT_EQ(cut, 0);
        });
        go.store(true);
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        cutter.join();
        if (writer >= 0) close(writer);
        if (wave == nullptr) continue;
        ++opened;
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        EXPECT_LE(info.bufferBytes, all.bufferBytes);
        wave->Close(wave);
    }
    std::printf("%d of 8 cut decodes gave a wave\n", opened);
}

}  // namespace
}  // namespace tavi::test
