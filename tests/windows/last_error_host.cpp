// After each null from AudioOpenWave, GetLastError is the cause of the failure that decided it
// (2, 3, 5, 32, ...), not the error that the AVI reader leaves (6). Argument: a folder with
// video_only.avi (an AVI without audio).
#include <windows.h>

#include <cstdio>
#include <string>

#include "tavi_sound.h"

#include "check.h"

namespace {

// Opens a path that must yield no wave and checks that the calling thread's last error is then
// `cause`. The open and the error are checked separately, so a wrong code shows even when the null
// is right.
void ExpectCause(const char* what, const std::string& path, DWORD cause) {
    // A marker no case expects: an open that fails without setting an error leaves 12345 and fails
    // the check, where a leftover code could pass by chance.
    SetLastError(12345);
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    // Taken before anything else runs, since Close or printf may change the thread's last error.
    const DWORD error = GetLastError();
    CHECK(wave == nullptr, "%s: a wave", what);
    if (wave != nullptr) wave->Close(wave);
    CHECK(error == cause, "%s: error %lu, not %lu", what, error, cause);
    std::printf("%s: null, error %lu\n", what, error);
}

bool WriteBytes(const std::string& path, const void* bytes, DWORD size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as failure too, so no case runs unnoticed on a truncated file.
    const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: tavi_last_error_host DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    ExpectCause("a missing file", dir + "\\missing.wav", ERROR_FILE_NOT_FOUND);
    ExpectCause("a missing folder", dir + "\\no\\such\\folder\\a.wav", ERROR_PATH_NOT_FOUND);
    ExpectCause("a folder", dir, ERROR_ACCESS_DENIED);

    // A file that its writer holds without sharing.
    const std::string locked = dir + "\\locked.wav";
    // Share mode 0 makes other opens fail while this handle lives, so it is closed only after the
    // check.
    HANDLE holder = CreateFileA(locked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE, "create %s", locked.c_str());
    ExpectCause("a file held without sharing", locked, ERROR_SHARING_VIOLATION);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

    // Both the RIFF size and the "fmt " length are 0xFFFFFFF0 (little-endian), yet just 16 bytes
    // follow the latter.
    static const unsigned char hostile[36] = {'R',  'I',  'F',  'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W',
                                              'A',  'V',  'E',  'f', 'm',  't',  ' ',  0xF0, 0xFF,
                                              0xFF, 0xFF, 1,    0,   1,    0,    0x40, 0x1F, 0,
                                              0,    0x40, 0x1F, 0,   0,    1,    0,    8,    0};
    CHECK(WriteBytes(dir + "\\hostile_error.wav", hostile, sizeof(hostile)), "hostile WAV");
    ExpectCause("a RIFF WAVE that the walk refuses", dir + "\\hostile_error.wav", ERROR_BAD_FORMAT);
    // 30 is the text's length without its terminating null.
    CHECK(WriteBytes(dir + "\\text.avi", "neither a WAVE nor an AVI file", 30), "text file");
    ExpectCause("neither WAVE nor AVI", dir + "\\text.avi", ERROR_BAD_FORMAT);
    ExpectCause("an AVI without audio", dir + "\\video_only.avi", ERROR_BAD_FORMAT);
    // The name alone passes MAX_PATH (260), however short the folder is.
    ExpectCause("a name of 300 characters", dir + "\\" + std::string(300, 'a') + ".wav",
                ERROR_FILENAME_EXCED_RANGE);

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
