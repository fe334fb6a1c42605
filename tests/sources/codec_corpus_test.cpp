// Sound files as users have them, made by sox, ffmpeg, libsndfile, Python's wave module and by
// hand: every file the Linux build takes opens as a PCM wave that agrees with ffmpeg's decode
// of the same file; every other gives no wave. TAVI_CORPUS_ROWS runs some rows only (see
// corpus::Picked: "ac3,^hand_" picks, "!ac3" leaves out).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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
    const std::string path = CorpusDir() + "/" + row.file;
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr) << "no wave: " << tavi::msacm::DecoderReason();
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

std::string RowFilter() {
    const char* filter = std::getenv("TAVI_CORPUS_ROWS");
    return filter != nullptr ? filter : "";
}

TEST_F(CodecCorpusTest, EveryFileOpensAsFfmpegDecodesIt) {
    ASSERT_FALSE(CorpusDir().empty()) << "the corpus could not be made (a writer is missing)";
    ASSERT_TRUE(tavi::msacm::DecoderLibraryPresent()) << "libavcodec is not installed";
    const std::vector<corpus::Row> rows = corpus::ReadRows(CorpusDir());
    ASSERT_GE(rows.size(), 80u);
    int picked = 0;
    for (const corpus::Row& row : rows) {
        if (!corpus::Picked(row, RowFilter())) continue;
        ++picked;
        SCOPED_TRACE(row.file + " (" + row.why + ")");
        if (row.onLinux == "yes") {
            ExpectAsFfmpegDecodes(row);
        } else {
            // No codec for it: a clean null.
            WaveObject* wave = AudioOpenWave(0, 0, (CorpusDir() + "/" + row.file).c_str());
            EXPECT_EQ(wave, nullptr) << "a wave, where the build has no codec";
            if (wave != nullptr) wave->Close(wave);
        }
    }
    EXPECT_GT(picked, 0) << "TAVI_CORPUS_ROWS picks no row";
}

// The table itself: at least four writers, every rate from 8 to 48 kHz, and 30 s or more of
// each codec that decodes.
TEST(CodecCorpusTable, HoldsEveryWriterRateAndLongFiles) {
    ASSERT_FALSE(CorpusDir().empty()) << "the corpus could not be made (a writer is missing)";
    const std::vector<corpus::Row> rows = corpus::ReadRows(CorpusDir());
    std::set<std::string> writers;
    std::set<uint32_t> rates;
    std::set<std::string> longCodecs;
    for (const corpus::Row& row : rows) {
        // WRITER_CODEC_..._SECONDSs.EXT
        const size_t codec = row.file.find('_') + 1;
        const size_t last = row.file.rfind('_');
        writers.insert(row.file.substr(0, codec - 1));
        rates.insert(row.rate);
        if (codec > 0 && last != std::string::npos && last > codec &&
            row.file.find("s.", last) != std::string::npos &&
            std::atoi(row.file.c_str() + last + 1) >= 30)
            longCodecs.insert(row.file.substr(codec, row.file.find('_', codec) - codec));
    }
    for (const char* writer : {"sox", "ffmpeg", "sndfile", "python", "hand"})
        EXPECT_EQ(writers.count(writer), 1u) << writer;
    for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u})
        EXPECT_EQ(rates.count(rate), 1u) << rate;
    for (const char* codec :
         {"ima", "ms", "mulaw", "alaw", "gsm", "mp3cbr", "mp3vbr", "mp2", "ac3", "s16", "avi"})
        EXPECT_EQ(longCodecs.count(codec), 1u) << codec << " has no file of 30 s or more";
}

}  // namespace
}  // namespace tavi::test
