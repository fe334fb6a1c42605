// AVIs as ffmpeg writes them (tests/platform/avifile/make_avi_material.sh), opened by the DLL as a
// host does and compared with ffmpeg's decode: streams without a sample size (VBR and CBR MP3,
// MP2, AAC, AC-3) read whole by their own samples, and no read past a stream's end, which ends
// the process inside Wine's AVIFile. Argument: the material's folder.
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tavi_sound.h"

#include "check.h"
#include "platform/avifile/avi_image.h"
#include "read_wave.h"
#include "sources/corpus_compare.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: tavi_avi_audio_host MATERIAL_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<tavi::corpus::Row> rows = tavi::corpus::ReadRows(dir);
    CHECK(rows.size() >= 10, "%u rows in %s\\corpus.txt", static_cast<unsigned>(rows.size()),
          dir.c_str());
    for (tavi::corpus::Row row : rows) {
        const std::string path = dir + "\\" + row.file;
        std::vector<uint8_t> ours;
        const bool opened = ReadWave(path, &ours);
        if (row.onWine == "no") {
            CHECK(!opened, "%s: a wave, where the platform has no codec", row.file.c_str());
            std::printf("%s: no sound, as the platform has no codec for it\n", row.file.c_str());
            continue;
        }
        CHECK(opened, "%s: no wave", row.file.c_str());
        if (!opened) continue;
        // Wine's IMA ADPCM codec rounds otherwise than ffmpeg's decoder (up to about 50 LSB).
        if (row.file.find("ima_adpcm") != std::string::npos) row.kind = "lossy";
        std::vector<uint8_t> reference = tavi::corpus::ReadFile(path + ".raw");
        if (row.onWine == "part") {
            // The platform's AVIFile reads the first RIFF part, the first 1 GB: the sound is
            // that part's, most of the whole, and as ffmpeg decodes it as far as it goes.
            CHECK(ours.size() >= reference.size() * 9 / 10 && ours.size() <= reference.size(),
                  "%s: %lu of %lu bytes", row.file.c_str(), static_cast<unsigned long>(ours.size()),
                  static_cast<unsigned long>(reference.size()));
            if (ours.size() < reference.size()) reference.resize(ours.size());
        }
        // Whole: not a frame fewer than ffmpeg decodes (the end of MP3 was cut by one frame).
        CHECK(ours.size() == reference.size(), "%s: %lu bytes, ffmpeg decodes %lu",
              row.file.c_str(), static_cast<unsigned long>(ours.size()),
              static_cast<unsigned long>(reference.size()));
        const std::string differs = tavi::corpus::Compare(row, ours, reference);
        CHECK(differs.empty(), "%s: %s", row.file.c_str(), differs.c_str());
        std::printf("%s: %s (%lu of %lu bytes)\n", row.file.c_str(),
                    differs.empty() ? "as ffmpeg decodes it" : "differs",
                    static_cast<unsigned long>(ours.size()),
                    static_cast<unsigned long>(tavi::corpus::ReadFile(path + ".raw").size()));
    }
    // An index that names one 64 KiB chunk 30,000 times: the platform's AVIFile would read it
    // 30,000 times; the reads are bounded by the file's own chunks, each counted once.
    const tavi::test::IndexBomb files =
        tavi::test::MakeIndexBomb(tavi::test::PcmRecord(1, 8000, 8), 65536, 30000);
    const std::string bomb = dir + "\\index_bomb.avi";
    const std::string honest = dir + "\\honest.avi";
    for (const auto& file :
         {std::make_pair(bomb, &files.bomb), std::make_pair(honest, &files.honest)}) {
        FILE* out = std::fopen(file.first.c_str(), "wb");
        CHECK(out != nullptr && std::fwrite(file.second->data(), 1, file.second->size(), out) ==
                                    file.second->size(),
              "write %s", file.first.c_str());
        if (out != nullptr) std::fclose(out);
    }
    std::vector<uint8_t> fromBomb;
    std::vector<uint8_t> fromHonest;
    CHECK(ReadWave(bomb, &fromBomb), "the index bomb: no wave");
    CHECK(ReadWave(honest, &fromHonest), "the honest AVI: no wave");
    CHECK(fromBomb.size() == 65536, "the index bomb: %lu bytes, not its one chunk",
          static_cast<unsigned long>(fromBomb.size()));
    CHECK(fromHonest.size() == files.honestChunks * 65536, "the honest AVI: %lu bytes",
          static_cast<unsigned long>(fromHonest.size()));
    std::printf("index bomb of %lu bytes: %lu bytes of sound; an honest AVI of %lu bytes: %lu\n",
                static_cast<unsigned long>(files.bomb.size()),
                static_cast<unsigned long>(fromBomb.size()),
                static_cast<unsigned long>(files.honest.size()),
                static_cast<unsigned long>(fromHonest.size()));

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
