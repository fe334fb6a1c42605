// A time range of a wave, checked against the sound and read as frames.
#include "tools/tavi/range.h"

#include <cstdio>

#include "tools/tavi/diagnosis.h"
#include "tools/tavi/options.h"

namespace tavi_tool {

int RangeOptions(const char* command, const Args& args, const WaveInfo& info, int32_t* from,
                 int32_t* to) {
    std::string error;
    const int32_t last = info.durationMs > 0 ? info.durationMs - 1 : 0;
    if (!TimeOption(args, "from", 0, from, &error) || !TimeOption(args, "to", last, to, &error))
        return UsageError(command, error);
    if (*to < *from) {
        return UsageError(
            command, "the range " + FormatTime(*from) + " .. " + FormatTime(*to) + " is empty");
    }
    if (*from > last) {
        return UsageError(command, "the range starts at " + FormatTime(*from) +
                                       ", after the sound's end at " + FormatTime(info.durationMs));
    }
    if (*to > last) {
        std::fprintf(stderr, "tavi %s: --to lies after the sound's end; taking up to %s\n", command,
                     FormatTime(last).c_str());
        *to = last;
    }
    return 0;
}

bool ReadRange(WaveObject* wave, const WaveInfo& info, int32_t from, int32_t to,
               std::vector<uint8_t>* bytes, long long* frames, std::string* error) {
    // Both ends are frames at the given times, as the library counts them.
    const uint32_t frameBytes = static_cast<uint32_t>(info.channels) * (info.bitsPerSample / 8u);
    const long long first = static_cast<long long>(from) * info.sampleRate / 1000;
    const long long last = static_cast<long long>(to) * info.sampleRate / 1000;
    *frames = last - first + 1;
    const long long count = *frames * frameBytes;
    if (count <= 0 || count > 0x7FFFFFFFLL) {
        *error = "the range is too long to read at once";
        return false;
    }
    bytes->assign(static_cast<size_t>(count), 0);
    TaviStatus status =
        wave->ReadFrames(wave, from, to, bytes->data(), static_cast<uint32_t>(count));
    if (status != nullptr) {
        *error = "ReadFrames failed: " + Explain(status);
        return false;
    }
    return true;
}

}  // namespace tavi_tool
