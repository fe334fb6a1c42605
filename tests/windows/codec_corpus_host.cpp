// The corpus of sound files as users have them (tests/sources/make_codec_corpus.sh), opened by
// the DLL through the public header, as a host does, and compared with ffmpeg's decode of each.
// Run under Wine in CI; arguments: [--list] the corpus folder, and optionally the rows to run
// (as TAVI_CORPUS_ROWS gives them, see corpus::Picked). Rows that the platform cannot decode
// (WINE "no") must give no wave. Exit status 0 when every row holds, 1 when one does not;
// anything else is the process ending. --list prints the rows that would run, one a line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tavi_sound.h"

#include "check.h"
#include "sources/corpus_compare.h"

namespace {

// Whether the row holds; prints what was seen.
bool ExpectAsFfmpegDecodes(const std::string& dir, const tavi::corpus::Row& row) {
    const int before = failures;
    const std::string path = dir + "\\" + row.file;
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    CHECK(wave != nullptr, "%s: no wave", row.file.c_str());
    if (wave == nullptr) return false;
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
    return failures == before;
}

}  // namespace

int main(int argc, char** argv) {
    const bool list = argc > 1 && std::string(argv[1]) == "--list";
    if (list) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::printf("usage: tavi_codec_corpus_host [--list] CORPUS_DIR [ROWS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string filter = argc == 3 ? argv[2] : "";
    const std::vector<tavi::corpus::Row> rows = tavi::corpus::ReadRows(dir);
    if (list) {
        for (const tavi::corpus::Row& row : rows) {
            if (tavi::corpus::Picked(row, filter)) std::printf("%s\n", row.file.c_str());
        }
        return 0;
    }
    CHECK(rows.size() >= 80, "%u rows in %s\\corpus.txt", static_cast<unsigned>(rows.size()),
          dir.c_str());
    std::vector<std::string> failed;
    for (tavi::corpus::Row row : rows) {
        if (!tavi::corpus::Picked(row, filter)) continue;
        std::fflush(stdout);
        if (row.onWine == "no") {
            // No codec for it: no sound, and the stream's reading ends inside its bytes (Wine's
            // AVIFile ends the process on a read past them).
            const int before = failures;
            WaveObject* wave = AudioOpenWave(0, 0, (dir + "\\" + row.file).c_str());
            CHECK(wave == nullptr, "%s: a wave, where the platform gives none (%s)",
                  row.file.c_str(), row.why.c_str());
            if (wave != nullptr) wave->Close(wave);
            std::printf("%s: no sound (%s)\n", row.file.c_str(), row.why.c_str());
            if (failures != before) failed.push_back(row.file);
            continue;
        }
        // Wine's IMA ADPCM codec rounds its steps otherwise than ffmpeg's decoder: its samples
        // drift up to about 50 LSB from ffmpeg's within a block (measured), so it is held to the
        // lossy rows' measure.
        if (row.file.find("ima") != std::string::npos) row.kind = "lossy";
        if (!ExpectAsFfmpegDecodes(dir, row)) failed.push_back(row.file);
    }
    for (const std::string& file : failed) std::printf("row failed: %s\n", file.c_str());
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
