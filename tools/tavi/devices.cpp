// tavi devices, and the device listing: the same enumeration and score that the library runs on its
// first call.
#include "tools/tavi/devices.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"

namespace tavi_tool {
namespace {

// One listed device, filled in two steps: Collect copies what the enumeration reports, then Score
// opens the device and sets the rest. A device that cannot be opened or queried keeps opened false
// and score -1, and ListDevices prints a dash for it.
struct Candidate {
    bool hasGuid = false;
    GUID guid = {};
    std::string description;
    std::string module;
    bool opened = false;
    DWORD flags = 0;
    int score = -1;
};

// DirectSoundEnumerateA calls this once per device, with the vector as context. A null guid marks
// the default device; null strings become empty ones, since std::string must not be built from
// null. The entry holds its own copies, so it does not depend on the callback's pointers
// afterwards, and TRUE asks for the next device.
BOOL CALLBACK Collect(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
    auto* list = static_cast<std::vector<Candidate>*>(context);
    Candidate c;
    c.hasGuid = guid != nullptr;
    if (guid != nullptr) c.guid = *guid;
    c.description = description != nullptr ? description : "";
    c.module = module != nullptr ? module : "";
    list->push_back(c);
    return TRUE;
}

// 32 hex digits, 4 dashes and the terminator take 37 of the 40 bytes.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Scores every candidate as the library does; returns the index of the pick (-1: none, the
// default device is opened).
int Score(std::vector<Candidate>* list, HRESULT* enumerateResult) {
    *enumerateResult = DirectSoundEnumerateA(Collect, list);
    int best = -1;
    // Only a score above 0 can win, and the strict comparison below keeps the first of equals:
    // scores 0, 25, 25 give index 1, while all zeros leave best at -1.
    int bestScore = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        Candidate& c = (*list)[i];
        IDirectSound* ds = nullptr;
        if (DirectSoundCreate(c.hasGuid ? &c.guid : nullptr, &ds, nullptr) != DS_OK) continue;
        DSCAPS caps;
        std::memset(&caps, 0, sizeof(caps));
        // GetCaps needs dwSize set before the call.
        caps.dwSize = sizeof(caps);
        if (ds->GetCaps(&caps) == DS_OK) {
            c.opened = true;
            c.flags = caps.dwFlags;
            c.score = tavi::tool::DeviceScore(c.hasGuid, caps.dwFlags);
            if (c.score > bestScore) {
                bestScore = c.score;
                best = static_cast<int>(i);
            }
        }
        // Reached whether or not GetCaps succeeded, so each device created here is released before
        // the next is tried.
        ds->Release();
    }
    return best;
}

}  // namespace

int ListDevices() {
    std::vector<Candidate> list;
    HRESULT result;
    int pick = Score(&list, &result);
    if (result != DS_OK) {
        // The output's own words; the result code alone says only "no driver".
        std::fprintf(stderr, "tavi: no output: %s\n", OutputFailureReason());
        return kExitFailed;
    }
    std::printf("output driver: %s\n", tavi::tool::OutputDriverName());
    std::printf("  score  device\n");
    for (size_t i = 0; i < list.size(); ++i) {
        const Candidate& c = list[i];
        // The name that --device takes, where the driver gives one apart from the description.
        std::string name = !c.module.empty() && c.module != c.description ? "  --device " + c.module
                                                                          : std::string();
        // The temporary strings behind these c_str() calls live until printf returns.
        std::printf("%s %5s  %s%s%s%s\n", static_cast<int>(i) == pick ? "*" : " ",
                    c.opened ? std::to_string(c.score).c_str() : "-", c.description.c_str(),
                    c.hasGuid ? "  {" : "  (default device)",
                    c.hasGuid ? (GuidText(c.guid) + "}").c_str() : "", name.c_str());
    }
    bool anyOpened = false;
    for (const Candidate& c : list) anyOpened = anyOpened || c.opened;
    // Enumeration can succeed with an empty list, or with devices of which none opens; both count
    // as failure, after the table has been printed.
    if (!anyOpened) {
        std::fprintf(stderr, "tavi: no output: %s\n", OutputFailureReason());
        return 1;
    }
    // At least one device opened by this point, so a negative pick means that none of them scored
    // above 0.
    if (pick < 0) std::printf("no device scores above 0: the default device is opened\n");
    std::printf("score: GUID 1, mono 2, 8-bit 4, stereo 8, 16-bit 16; ties go to the first\n");
    return 0;
}

std::string OutputDescription() {
    std::vector<Candidate> list;
    HRESULT result;
    int pick = Score(&list, &result);
    if (result != DS_OK || list.empty()) return "no output device";
    // The empty-list test above keeps front() valid when there is no pick.
    const Candidate& c = pick >= 0 ? list[static_cast<size_t>(pick)] : list.front();
    // Which output TAVI_AUDIO (or auto's fallback) took, as the user names it.
    return (c.description.empty() ? c.module : c.description) + " (" +
           tavi::tool::OutputDriverName() + ")";
}

// Compares the exact name, case included, with module and description, using the enumeration
// alone: no device is opened. When *listed comes back false the enumeration failed, so the result
// says nothing about the name.
bool HasDevice(const std::string& name, bool* listed) {
    std::vector<Candidate> list;
    *listed = DirectSoundEnumerateA(Collect, &list) == DS_OK;
    if (!*listed) return false;
    for (const Candidate& c : list) {
        if (c.module == name || c.description == name) return true;
    }
    return false;
}

int RunDevices(const Args& args) {
    if (args.help) {
        std::puts(
            "usage: tavi devices [-d|--device NAME]\n"
            "  Lists the output devices that the library chooses between, with their\n"
            "  scores and names, and marks the one it picks. --device (or TAVI_AUDIO)\n"
            "  selects the driver, as for play.");
        return 0;
    }
    return ListDevices();
}

}  // namespace tavi_tool
