// tavi save: saves the sound as a RIFF WAVE file under the name given, or to standard output.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"

namespace tavi_tool {
namespace {

bool DiskIsFull(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statvfs disk;
    if (statvfs(directory.c_str(), &disk) != 0) return false;
    return disk.f_bavail == 0 || (disk.f_files != 0 && disk.f_favail == 0);
}

std::string Directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the file at `path` to standard output.
bool CopyToStdout(const std::string& path, std::string* error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::vector<char> block(1 << 16);
    bool ok = true;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
        if (std::fwrite(block.data(), 1, got, stdout) != got) {
            ok = false;
            break;
        }
    }
    ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
    if (!ok) *error = std::strerror(errno);
    std::fclose(in);
    return ok;
}

}  // namespace

int RunSave(const Args& args) {
    if (args.help || args.positional.size() != 2) {
        std::puts(
            "usage: tavi save FILE OUT [-q]\n"
            "  Saves the sound as a RIFF WAVE file named OUT, as given ('-': standard output).\n"
            "  The library saves under a .WAV name of its own beside OUT, which then becomes\n"
            "  OUT; a directory is refused.");
        return args.help ? 0 : kExitUsage;
    }
    const std::string out = args.positional[1];
    const bool toStdout = out == "-";
    struct stat st;
    if (!toStdout && (out.back() == '/' || (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))))
        return Fail("cannot save to " + out + ": " + std::strerror(EISDIR));

    WaveObject* wave = OpenWave(args.positional[0]);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};

    // The library gives every target the extension .WAV: it saves under a name of that shape
    // in OUT's directory (so that the move is a rename), and the tool moves it to OUT.
    std::string temporary;
    if (toStdout) {
        const char* dir = std::getenv("TMPDIR");
        temporary = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavi-save-";
    } else {
        temporary = Directory(out) + "/.tavi-save-";
    }
    temporary += "XXXXXX.WAV";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) return Fail("cannot save to " + out + ": " + std::strerror(errno));
    close(fd);
    temporary = name.data();

    char target[4096];
    if (!tavi::tool::SavedPath(temporary.c_str(), target, sizeof(target)) || temporary != target) {
        unlink(temporary.c_str());
        return Fail("cannot save to " + out + ": the path is longer than the library takes");
    }
    TaviStatus status = wave->SaveAs(wave, temporary.c_str());
    if (status != nullptr) {
        unlink(temporary.c_str());
        // A failed write on a disk with no block or no inode left has that reason.
        if (std::strcmp(status, "$9418") == 0 && DiskIsFull(temporary))
            return Fail("cannot save to " + out + ": disk full (" + status + ")");
        return Fail("cannot save to " + out + ": " + Explain(status));
    }
    std::string error;
    if (toStdout) {
        bool copied = CopyToStdout(temporary, &error);
        unlink(temporary.c_str());
        if (!copied) return Fail("cannot write the saved file to standard output: " + error);
        if (!args.quiet) std::fprintf(stderr, "saved to standard output\n");
        return 0;
    }
    // The file takes the mode that OUT had, or a new file's.
    mode_t mode;
    if (stat(out.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(temporary.c_str(), mode);
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(temporary.c_str());
        return Fail("cannot save to " + out + ": " + error);
    }
    if (!args.quiet) std::printf("saved %s\n", out.c_str());
    return 0;
}

}  // namespace tavi_tool
