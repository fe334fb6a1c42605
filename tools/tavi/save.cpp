// tavi save: saves the sound as a RIFF WAVE file and says where.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "samples/samples.h"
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

}  // namespace

int RunSave(const Args& args) {
    if (args.help || args.positional.size() != 2) {
        std::puts(
            "usage: tavi save FILE OUT [-q]\n"
            "  Saves the sound as a RIFF WAVE file; OUT's extension becomes .WAV (the library's\n"
            "  rule), and the path written is printed.");
        return args.help ? 0 : kExitUsage;
    }
    WaveObject* wave = OpenWave(args.positional[0]);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    TaviStatus status = wave->SaveAs(wave, args.positional[1].c_str());
    if (status != nullptr) {
        // A failed write on a disk with no block or no inode left has that reason.
        if (std::strcmp(status, "$9418") == 0 && DiskIsFull(args.positional[1]))
            return Fail(std::string("SaveAs failed: disk full (") + status + ")");
        return FailStatus("SaveAs", status);
    }
    // The path that the library wrote, by its own rule.
    char target[tavi::kTargetPathBytes];
    if (tavi::ReplaceExtension(target, args.positional[1].c_str(), "WAV") == 0)
        return Fail("the library saved, but its path cannot be told");
    const std::string out = target;
    struct stat st;
    if (stat(out.c_str(), &st) != 0) return Fail("the library saved, but " + out + " is not there");
    if (!args.quiet) std::printf("saved %s\n", out.c_str());
    return 0;
}

}  // namespace tavi_tool
