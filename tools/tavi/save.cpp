// tavi save: saves the sound as a RIFF WAVE file and says where.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"

namespace tavi_tool {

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
    if (status != nullptr) return FailStatus("SaveAs", status);
    // The path that the library wrote, by its own rule.
    char target[4096];
    if (!tavi::tool::SavedPath(args.positional[1].c_str(), target, sizeof(target)))
        return Fail("the library saved, but its path cannot be told");
    const std::string out = target;
    struct stat st;
    if (stat(out.c_str(), &st) != 0) return Fail("the library saved, but " + out + " is not there");
    if (!args.quiet) std::printf("saved %s\n", out.c_str());
    return 0;
}

}  // namespace tavi_tool
