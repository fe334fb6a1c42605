// Where a save's new file goes on Windows, for each kind of target: beside it and moved over it,
// or the target itself, written in place. Run under Wine in CI; Wine and Windows agree on names,
// drives and MAX_PATH here, though Wine's WAVE writer cannot show it through SaveAs.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/services.h"

#include "check.h"

namespace {

bool Write(const std::string& path, const char* text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
    return ok && written == std::strlen(text);
}

std::string Read(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char text[64];
    DWORD read = 0;
    ReadFile(file, text, sizeof(text), &read, nullptr);
    CloseHandle(file);
    return std::string(text, read);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: file_replace_test DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // 240 characters: a temp name of 21 beside it passes MAX_PATH, "k.WAV" does not.
    std::string deep = dir + "\\" + std::string(240 - dir.size() - 1, 'e');
    CHECK(CreateDirectoryA(deep.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS,
          "a deep directory");
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    CHECK(current[0] != 'C' && current[0] != 'c', "runs off drive C: (%s)", current);
    char driveC[MAX_PATH];
    GetFullPathNameA("C:", MAX_PATH, driveC, nullptr);
    std::string driveDir = driveC;
    if (driveDir.back() != '\\') driveDir += "\\";

    const struct {
        const char* what;
        std::string target;
        std::string prefix;  // the new file's name starts so; empty: the target itself
        std::string real;    // where the target lies, for reading it back
    } cases[] = {
        {"beside a file", dir + "\\keep.WAV", dir + "\\~tavi", dir + "\\keep.WAV"},
        {"a relative name", "keep.WAV", "~tavi", std::string(current) + "\\keep.WAV"},
        // The temp in drive C's current directory, not the current drive's: a move across
        // volumes is refused.
        {"drive-relative", "C:tavi_keep.WAV", "C:~tavi", driveDir + "tavi_keep.WAV"},
        // The temp's name would pass MAX_PATH where the target's does not: in place.
        {"a deep directory", deep + "\\k.WAV", "", deep + "\\k.WAV"},
    };
    for (const auto& c : cases) {
        CHECK(Write(c.real, "old"), "%s: the old file", c.what);
        char temp[256 + 32];
        bool made = tavi::platform::TempPathBeside(c.target.c_str(), temp, sizeof(temp));
        CHECK(made, "%s: a file to write", c.what);
        if (!made) continue;
        if (c.prefix.empty()) {
            CHECK(c.target == temp, "%s: in place, got %s", c.what, temp);
        } else {
            CHECK(std::strncmp(temp, c.prefix.c_str(), c.prefix.size()) == 0 &&
                      std::strchr(temp + c.prefix.size(), '\\') == nullptr,
                  "%s: %s is not beside %s", c.what, temp, c.target.c_str());
            CHECK(Exists(temp) && Read(c.real) == "old", "%s: made empty, old file kept", c.what);
        }
        CHECK(Write(temp, "new"), "%s: written", c.what);
        CHECK(tavi::platform::MoveFileOver(temp, c.target.c_str()), "%s: moved", c.what);
        CHECK(Read(c.real) == "new", "%s: the target holds %s", c.what, Read(c.real).c_str());
        if (!c.prefix.empty()) CHECK(!Exists(temp), "%s: no temp left", c.what);
        tavi::platform::RemoveFile(c.real.c_str());
    }

    // A directory that does not exist holds neither, and the write in place then finds so; a
    // name longer than the room for it is refused.
    char temp[256 + 32];
    std::string missing = dir + "\\no such folder\\k.WAV";
    CHECK(tavi::platform::TempPathBeside(missing.c_str(), temp, sizeof(temp)) && missing == temp &&
              !Exists(temp),
          "missing directory: left to the write, which refuses it");
    CHECK(!tavi::platform::TempPathBeside((deep + "\\k.WAV").c_str(), temp, 16),
          "no room for the name");

    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
