// Files that another program holds open for writing (shared for reading, as writers share them)
// while the DLL opens them: each whole, as ffmpeg decodes it, and the 36-byte hostile WAV refused
// cleanly, never handed to AVIFile's own WAVE handler (which crashes the 64-bit host on it).
// Argument: a folder with tone.wav, mp3.wav and vbr_mp3.avi and each one's ffmpeg decode (.raw).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tavi_sound.h"

#include "check.h"
#include "read_wave.h"
#include "sources/corpus_compare.h"

namespace {

// A writer's handle on `path`: write access, others may read.
HANDLE HoldForWriting(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void ExpectWholeWhileHeld(const std::string& dir, const tavi::corpus::Row& row) {
    const std::string path = dir + "\\" + row.file;
    HANDLE held = HoldForWriting(path);
    CHECK(held != INVALID_HANDLE_VALUE, "%s: held for writing (error %lu)", row.file.c_str(),
          GetLastError());
    std::vector<uint8_t> ours;
    WaveInfo info;
    const bool opened = ReadWave(path, &ours, &info);
    CHECK(opened, "%s: no wave while another program writes it (error %lu)", row.file.c_str(),
          GetLastError());
    if (opened) {
        const std::string differs =
            tavi::corpus::Compare(row, ours, tavi::corpus::ReadFile(path + ".raw"));
        CHECK(differs.empty(), "%s: %s", row.file.c_str(), differs.c_str());
        std::printf("%s, held for writing: %ld ms, %s\n", row.file.c_str(),
                    static_cast<long>(info.durationMs),
                    differs.empty() ? "whole, as ffmpeg decodes it" : differs.c_str());
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: tavi_held_file_host DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    ExpectWholeWhileHeld(dir, {"tone.wav", "exact", 44100, 2, 16, false, "yes", "yes", "-"});
    ExpectWholeWhileHeld(dir, {"mp3.wav", "lossy", 44100, 2, 16, false, "yes", "yes", "-"});
    ExpectWholeWhileHeld(dir, {"vbr_mp3.avi", "lossy", 44100, 2, 16, false, "yes", "yes", "-"});

    // "RIFF" and "fmt " sizes of 0xFFFFFFF0 in 36 bytes, held for writing while it is opened.
    static const unsigned char hostile[36] = {'R',  'I',  'F',  'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W',
                                              'A',  'V',  'E',  'f', 'm',  't',  ' ',  0xF0, 0xFF,
                                              0xFF, 0xFF, 1,    0,   1,    0,    0x40, 0x1F, 0,
                                              0,    0x40, 0x1F, 0,   0,    1,    0,    8,    0};
    const std::string path = dir + "\\held_hostile.wav";
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    CHECK(writer != INVALID_HANDLE_VALUE &&
              WriteFile(writer, hostile, sizeof(hostile), &written, nullptr) &&
              written == sizeof(hostile),
          "write %s", path.c_str());
    CHECK(AudioOpenWave(0, 0, path.c_str()) == nullptr, "the hostile WAV gives no wave");
    CHECK(GetLastError() == ERROR_BAD_FORMAT, "the hostile WAV: error %lu", GetLastError());
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    std::printf("alive after the hostile WAV, held for writing\n");

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
