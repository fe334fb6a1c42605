// MapWaveFile over real files: what it finds, and that every path leaves nothing open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/posix/testing/testing.h"
#include "sources/fixtures.h"
#include "sources/riff_image.h"
#include "sources/riff_wave.h"
#include "sources/temp_dir.h"

namespace tavi::test {
namespace {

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
    const void* view_ = reinterpret_cast<const void*>(1);
};

TEST_F(MapWaveFileTest, HandsBackTheViewWithTheChunksInside) {
    Bytes image = Riff("WAVE", {Chunk("fmt ", PcmRecord(2, 22050, 16)), Chunk("data", Ramp(400))});
    ASSERT_EQ(Map(dir_.Write("tone.wav", image)), 1);
    ASSERT_NE(view_, nullptr);
    const uint8_t* view = static_cast<const uint8_t*>(view_);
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
        view_ = reinterpret_cast<const void*>(1);
        EXPECT_EQ(Map(c.path), 0);
        EXPECT_EQ(view_, nullptr);
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
}

TEST_F(MapWaveFileTest, AFailedMappingOrViewClosesWhatWasOpened) {
    std::string path = dir_.Write(
        "tone.wav", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(8))}));
    for (const char* call : {"CreateFileA", "CreateFileMappingA", "MapViewOfFile"}) {
        SCOPED_TRACE(call);
        tavi::testing::FaultArm(call, 1, 0);
        EXPECT_EQ(Map(path), 0);
        EXPECT_EQ(view_, nullptr);
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
}

}  // namespace
}  // namespace tavi::test
