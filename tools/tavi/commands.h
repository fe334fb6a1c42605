// The commands of tavi, one file each; main.cpp dispatches.
#pragma once

#include <vector>

#include "tools/tavi/options.h"

namespace tavi_tool {

struct Command {
    const char* name;
    int (*run)(const Args&);
    std::vector<OptionSpec> options;
    // Reading commands run on the null output, whatever TAVI_AUDIO says.
    bool reads;
};

int RunInfo(const Args& args);
int RunPlay(const Args& args);
int RunOverview(const Args& args);
int RunFrames(const Args& args);
int RunSave(const Args& args);
int RunDevices(const Args& args);

}  // namespace tavi_tool
