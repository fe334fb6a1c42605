// The corpus of sound files as users have them (tests/sources/make_codec_corpus.sh), opened by
// the DLL through the public header, as a host does, and compared with ffmpeg's decode of each.
// Run under Wine in CI; argument: the corpus folder. Rows that the platform's codec manager
// cannot decode (WINE "no") must give no wave.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tavi_sound.h"

#include "check.h"
#include "sources/corpus_compare.h"

namespace {

void ExpectAsFfmpegDecodes(const std::string& dir, const tavi::corpus::Row& row) {
    const std::string path = dir + "\\" + row.file;
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    CHECK(wave != nullptr, "%s: no wave", row.file.c_str());
    if (wave == nullptr) return;
    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr, "%s: GetInfo", row.file.c_str());
    CHECK(info.sampleRate == row.rate && info.channels == row.channels &&
              info.bitsPerSample == row.bits,
          "%s: %lu Hz, %u channels, %u bits", row.file.c_str(),
          static_cast<unsigned long>(info.sampleRate), static_cast<unsigned>(info.channels),
          static_cast<unsigned>(info.bitsPerSample));
    std::vector<uint8_t> ours(info.bufferBytes);
    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    CHECK(wave->ReadPcm(wave, &format, &count, ours.data()) == nullptr, "%s: ReadPcm",
          row.file.c_str());
    ours.resize(count);
    const std::string differs =
        tavi::corpus::Compare(row, ours, tavi::corpus::ReadFile(path + ".raw"));
    CHECK(differs.empty(), "%s: %s", row.file.c_str(), differs.c_str());
    std::printf("%s: %s (%lu bytes)\n", row.file.c_str(),
                differs.empty() ? "as ffmpeg decodes it" : "differs",
                static_cast<unsigned long>(count));
    CHECK(wave->Close(wave) == nullptr, "%s: Close", row.file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: tavi_codec_corpus_host CORPUS_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<tavi::corpus::Row> rows = tavi::corpus::ReadRows(dir);
    CHECK(rows.size() >= 12, "%u rows in %s\\corpus.txt", static_cast<unsigned>(rows.size()),
          dir.c_str());
    for (tavi::corpus::Row row : rows) {
        if (row.onWine == "no") {
            // No codec for it: no sound, and the stream's reading ends inside its bytes (Wine's
            // AVIFile ends the process on a read past them).
            WaveObject* wave = AudioOpenWave(0, 0, (dir + "\\" + row.file).c_str());
            CHECK(wave == nullptr, "%s: a wave, where the platform has no codec", row.file.c_str());
            if (wave != nullptr) wave->Close(wave);
            std::printf("%s: no sound, as the platform has no codec for it\n", row.file.c_str());
            continue;
        }
        if (row.onWine != "yes") continue;
        // Wine's IMA ADPCM codec rounds its steps otherwise than ffmpeg's decoder: its samples
        // drift up to about 50 LSB from ffmpeg's within a block (measured), so it is held to the
        // lossy rows' measure.
        if (row.file.find("ima_adpcm") != std::string::npos) row.kind = "lossy";
        ExpectAsFfmpegDecodes(dir, row);
    }
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
