// Saying what is wrong, in one place. A failed AudioOpenWave says only "no"; the tool then
// describes the file (describe.h) and names the cause.
#include "tools/tavi/diagnosis.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "describe/describe.h"
#include "tool/tool_access.h"
#include "tools/tavi/options.h"

namespace tavi_tool {

using tavi::describe::Describe;
using tavi::describe::Description;
using tavi::describe::ShortDataWarning;

std::string SampleKind(uint16_t formatTag, uint16_t bits) {
    if (formatTag == WAVE_FORMAT_IEEE_FLOAT) return std::to_string(bits) + "-bit float";
    return std::to_string(bits) + " bits";
}

std::string Explain(TaviStatus status) {
    if (status == nullptr) return "success";
    const char* words = tavi::tool::StatusWords(status);
    if (words == nullptr) return std::string("unknown status ") + status;
    return std::string(words) + " (" + status + ")";
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "tavi: %s\n", what.c_str());
    return kExitFailed;
}

int FailStatus(const char* operation, TaviStatus status) {
    return Fail(std::string(operation) + " failed: " + Explain(status));
}

const char* OutputFailureReason() {
    // The output's own reason ("pulse: no PulseAudio server answers (...)", ...); the setting
    // alone where the output gave none.
    const char* reason = tavi::tool::OutputFailureReason();
    if (reason != nullptr) return reason;
    static std::string fallback;
    const char* setting = std::getenv("TAVI_AUDIO");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "auto") == 0) {
        fallback = "no output device can be opened";
    } else {
        fallback = std::string("the output TAVI_AUDIO=") + setting + " names cannot be opened";
    }
    return fallback.c_str();
}

std::string WhyNoWave(const char* path) {
    // The library makes its device on the first call; with none, no name yields a wave.
    if (!tavi::tool::OutputOpen()) return std::string("no output: ") + OutputFailureReason();
    // The open's own decode, read before describing asks the codec manager again.
    const std::string stop = tavi::tool::DecoderStop();
    Description d;
    std::string error;
    if (!Describe(path, &d, &error)) return error;
    if (!d.Playable()) return d.problem;
    if (d.decoded && !stop.empty()) return "nothing of its stream decodes (" + stop + ")";
    return "no sound (the library refused it, though the file looks usable)";
}

namespace {

std::string stdinCopy;
void RemoveStdinCopy() {
    if (!stdinCopy.empty()) unlink(stdinCopy.c_str());
}

}  // namespace

bool InputPath(const std::string& given, std::string* path, std::string* error) {
    if (given != "-") {
        *path = given;
        return true;
    }
    if (!stdinCopy.empty()) {
        *path = stdinCopy;
        return true;
    }
    // The library maps files by name, so the bytes go to a file first.
    if (isatty(STDIN_FILENO)) {
        *error = "standard input is a terminal, not a sound";
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavi-stdin-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::string("standard input cannot be copied to a file: ") + std::strerror(errno);
        return false;
    }
    stdinCopy = name;
    std::atexit(RemoveStdinCopy);
    char block[1 << 16];
    for (;;) {
        ssize_t got = read(STDIN_FILENO, block, sizeof(block));
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        ssize_t put = got < 0 ? -1 : write(fd, block, static_cast<size_t>(got));
        if (got < 0 || put != got) {
            *error =
                std::string("standard input cannot be copied to a file: ") + std::strerror(errno);
            close(fd);
            return false;
        }
    }
    close(fd);
    *path = stdinCopy;
    return true;
}

std::string DecodedPrefixWarning(WaveObject* wave, const std::string& stop) {
    WaveInfo info;
    std::memset(&info, 0, sizeof(info));
    char text[48];
    if (wave->GetInfo(wave, &info) == nullptr) {
        std::snprintf(text, sizeof(text), "decoded %.2f s", info.durationMs / 1000.0);
    } else {
        std::snprintf(text, sizeof(text), "decoded a part");
    }
    return std::string(text) + "; the rest of the stream does not decode (" + stop + ")";
}

WaveObject* OpenWave(const std::string& given, int32_t offsetMs) {
    std::string path, error;
    if (!InputPath(given, &path, &error)) {
        std::fprintf(stderr, "tavi: %s\n", error.c_str());
        return nullptr;
    }
    WaveObject* wave = AudioOpenWave(offsetMs, 0, path.c_str());
    if (wave == nullptr) {
        std::fprintf(stderr, "tavi: %s: %s\n", given.c_str(), WhyNoWave(path.c_str()).c_str());
        return nullptr;
    }
    // Read before describing, which asks the codec manager again and so clears it.
    const std::string stop = tavi::tool::DecoderStop();
    Description d;
    std::string ignored;
    if (Describe(path.c_str(), &d, &ignored)) {
        std::string warning = ShortDataWarning(d);
        if (!warning.empty())
            std::fprintf(stderr, "tavi: %s: warning: %s\n", given.c_str(), warning.c_str());
        if (d.decoded && !stop.empty()) {
            std::fprintf(stderr, "tavi: %s: warning: %s\n", given.c_str(),
                         DecodedPrefixWarning(wave, stop).c_str());
        }
    }
    return wave;
}

}  // namespace tavi_tool
