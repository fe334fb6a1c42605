// Sound files as users have them, made by sox and ffmpeg: compressed WAVs and AVIs open as PCM
// waves that agree with ffmpeg's decode of the same file, and so do RF64, multichannel and 64-bit
// float files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/msacm/msacm.h"
#include "sources/codec_corpus.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

using CodecCorpusTest = LibraryTest;

// Opens the row's file as a host does and compares what the wave holds with ffmpeg's decode.
void ExpectAsFfmpegDecodes(const corpus::Row& row) {
    SCOPED_TRACE(row.file);
    const std::string path = CorpusDir() + "/" + row.file;
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr) << tavi::msacm::DecoderReason();
    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.sampleRate, row.rate);
    EXPECT_EQ(info.channels, row.channels);
    EXPECT_EQ(info.bitsPerSample, row.bits);

    std::vector<uint8_t> ours(info.bufferBytes);
    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    ASSERT_EQ(wave->ReadPcm(wave, &format, &count, ours.data()), nullptr);
    ours.resize(count);
    EXPECT_EQ(format.wf.nChannels, row.channels);
    EXPECT_EQ(format.wf.nSamplesPerSec, row.rate);
    EXPECT_EQ(corpus::Compare(row, ours, corpus::ReadFile(path + ".raw")), "");
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(CodecCorpusTest, EveryFileOpensAsFfmpegDecodesIt) {
    ASSERT_FALSE(CorpusDir().empty()) << "the corpus could not be made (sox or ffmpeg missing)";
    ASSERT_TRUE(tavi::msacm::DecoderLibraryPresent()) << "libavcodec is not installed";
    const std::vector<corpus::Row> rows = corpus::ReadRows(CorpusDir());
    ASSERT_GE(rows.size(), 12u);
    for (const corpus::Row& row : rows) {
        if (row.onLinux == "yes") ExpectAsFfmpegDecodes(row);
    }
}

}  // namespace
}  // namespace tavi::test
