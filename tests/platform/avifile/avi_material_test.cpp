// AVIs as ffmpeg writes them (make_avi_material.sh: VBR and CBR MP3 with and without video, MP3
// at 8 kHz, MP2, AAC, AC-3, IMA ADPCM, PCM, OpenDML above 1 GB), opened as a host does and read
// whole by their streams' own samples: each as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/msacm/msacm.h"
#include "sources/corpus_compare.h"
#include "sources/fixtures.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

const std::string& MaterialDir() {
    static const std::string dir = [] {
        const std::string out = FixtureDir().empty() ? std::string() : FixtureDir() + "/../avi";
        const std::string script = TestSourceDir() + "/tests/platform/avifile/make_avi_material.sh";
        const std::string command = "'" + script + "' '" + out + "' >/dev/null";
        if (out.empty() || std::system(command.c_str()) != 0) return std::string();
        return out;
    }();
    return dir;
}

using AviMaterialTest = LibraryTest;

TEST_F(AviMaterialTest, EveryStreamDecodesWholeAsFfmpegDecodesIt) {
    ASSERT_FALSE(MaterialDir().empty()) << "the AVIs could not be made (sox or ffmpeg missing)";
    ASSERT_TRUE(tavi::msacm::DecoderLibraryPresent()) << "libavcodec is not installed";
    const std::vector<corpus::Row> rows = corpus::ReadRows(MaterialDir());
    ASSERT_GE(rows.size(), 10u);
    for (const corpus::Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = MaterialDir() + "/" + row.file;
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        if (wave == nullptr && row.onLinux == "no") {
            // Refused before any read: the codec manager has no decoder.
            EXPECT_NE(std::string(tavi::msacm::DecoderReason()).find("no decoder"),
                      std::string::npos)
                << tavi::msacm::DecoderReason();
            continue;
        }
        ASSERT_NE(wave, nullptr) << tavi::msacm::DecoderReason();
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        EXPECT_EQ(info.sampleRate, row.rate);
        EXPECT_EQ(info.channels, row.channels);
        std::vector<uint8_t> ours(info.bufferBytes);
        PCMWAVEFORMAT format;
        uint32_t count = info.bufferBytes;
        ASSERT_EQ(wave->ReadPcm(wave, &format, &count, ours.data()), nullptr);
        ours.resize(count);
        const std::vector<uint8_t> reference = corpus::ReadFile(path + ".raw");
        EXPECT_EQ(ours.size(), reference.size()) << "whole, not a frame fewer than ffmpeg's";
        EXPECT_EQ(corpus::Compare(row, ours, reference), "");
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

}  // namespace
}  // namespace tavi::test
