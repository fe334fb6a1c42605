// Saving without losing the old file, on Windows: a new file beside the target, moved over it.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/services.h"

namespace tavi::platform {

bool TempPathBeside(const char* target, char* out, size_t outSize) {
    // The same directory as the target (a rename across volumes is not one step), a name of
    // our own, and ".WAV" at the end so that AVIFile picks its WAVE handler.
    const char* slash = nullptr;
    for (const char* p = target; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') slash = p;
    }
    size_t directory = slash != nullptr ? static_cast<size_t>(slash - target + 1) : 0;
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        LONG n = InterlockedIncrement(&counter);
        char name[64];
        int written = std::snprintf(name, sizeof(name), "~tavi%08lx%04lx.WAV",
                                    static_cast<unsigned long>(GetCurrentProcessId()),
                                    static_cast<unsigned long>(n & 0xFFFF));
        if (written <= 0) return false;
        if (directory + static_cast<size_t>(written) + 1 > outSize) return false;
        std::memcpy(out, target, directory);
        std::memcpy(out + directory, name, static_cast<size_t>(written) + 1);
        // CREATE_NEW makes the name ours: it fails when the file exists already.
        HANDLE file =
            CreateFileA(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

bool MoveFileOver(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const char* path) {
    return DeleteFileA(path) != 0;
}

}  // namespace tavi::platform
