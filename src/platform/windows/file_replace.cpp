// Saving without losing the old file, on Windows: a new file beside the target, moved over it;
// where no such file can be made, the target itself, written in place.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/services.h"

namespace tavi::platform {
namespace {

// The errors of a temp that cannot be made where the target itself may still be written: a
// directory that the user may not add to, and a temp name whose full path passes MAX_PATH where
// the target's does not (reported as a name too long, a missing path or a bad name). A path
// that is really missing then fails at the target's own open. Any other error (a full disk,
// a spent quota, a failing disk) refuses the save and leaves the old file alone.
bool TargetMayStillBeWritten(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE ||
           error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK names.
constexpr DWORD kDiskQuotaExceeded = 1295;

bool DiskIsFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
           error == kDiskQuotaExceeded;
}

bool InPlace(const char* target, char* out, size_t outSize) {
    size_t length = std::strlen(target);
    if (length + 1 > outSize) return false;
    std::memcpy(out, target, length + 1);
    return true;
}

}  // namespace

bool TempPathBeside(const char* target, char* out, size_t outSize, bool* diskFull) {
    if (diskFull != nullptr) *diskFull = false;
    if (target == nullptr || out == nullptr || outSize == 0) return false;
    // The same directory as the target, since a move across volumes is refused. Its directory
    // ends at the last separator, or after the colon of a drive-relative name: "D:clip.WAV"
    // lies in drive D's current directory, and so must its temp, "D:" and a name of ours.
    size_t directory = 0;
    for (size_t i = 0; target[i] != '\0'; ++i) {
        if (target[i] == '\\' || target[i] == '/' || (i == 1 && target[i] == ':'))
            directory = i + 1;
    }
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        LONG n = InterlockedIncrement(&counter);
        // A name of our own, ending in ".WAV" so that AVIFile picks its WAVE handler.
        char name[64];
        int written = std::snprintf(name, sizeof(name), "~tavi%08lx%04lx.WAV",
                                    static_cast<unsigned long>(GetCurrentProcessId()),
                                    static_cast<unsigned long>(n & 0xFFFF));
        if (written <= 0) return false;
        size_t length = directory + static_cast<size_t>(written);
        // The ANSI calls take MAX_PATH characters with the NUL; the target may be shorter.
        if (length + 1 > outSize || length + 1 > MAX_PATH) return InPlace(target, out, outSize);
        std::memcpy(out, target, directory);
        std::memcpy(out + directory, name, static_cast<size_t>(written) + 1);
        // CREATE_NEW makes the name ours: it fails when the file exists already.
        HANDLE file =
            CreateFileA(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) continue;
        if (TargetMayStillBeWritten(error)) return InPlace(target, out, outSize);
        if (diskFull != nullptr) *diskFull = DiskIsFull(error);
        break;
    }
    out[0] = '\0';
    return false;
}

bool MoveFileOver(const char* from, const char* to) {
    // A save in place has nothing to move.
    if (std::strcmp(from, to) == 0) return true;
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const char* path) {
    return DeleteFileA(path) != 0;
}

void ForgetTempPath(const char*) {
    // Nothing is held: the save opens its file by name.
}

}  // namespace tavi::platform
