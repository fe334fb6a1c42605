// A time range of a wave, checked against the sound and read as frames.
#include "tools/tavi/range.h"

#include <algorithm>
#include <cstdio>

#include "tools/tavi/diagnosis.h"
#include "tools/tavi/options.h"

namespace tavi_tool {

int RangeOptions(const char* command, const Args& args, const WaveInfo& info, int32_t* from,
                 int32_t* to) {
    std::string error;
    // The whole sound ends with the frames of its last millisecond, up to the next one.
    if (!TimeOption(args, "from", 0, from, &error) ||
        !TimeOption(args, "to", info.durationMs, to, &error))
        return UsageError(command, error);
    if (*from >= info.durationMs) {
        return UsageError(command, "the range starts at " + FormatTime(*from) +
                                       ", after the sound's end at " + FormatTime(info.durationMs));
    }
    if (*to < *from) {
        return UsageError(
            command, "the range " + FormatTime(*from) + " .. " + FormatTime(*to) + " is empty");
    }
    if (*to > info.durationMs) {
        std::fprintf(stderr, "tavi %s: --to lies after the sound's end; taking up to %s\n", command,
                     FormatTime(info.durationMs).c_str());
        *to = info.durationMs;
    }
    return 0;
}

bool ReadRange(WaveObject* wave, const WaveInfo& info, int32_t from, int32_t to,
               std::vector<uint8_t>* bytes, long long* frames, std::string* error) {
    // Both ends are frames at the given times, as the library counts them.
    const uint32_t frameBytes = static_cast<uint32_t>(info.channels) * (info.bitsPerSample / 8u);
    const long long first = static_cast<long long>(from) * info.sampleRate / 1000;
    const long long inBuffer = frameBytes != 0 ? info.bufferBytes / frameBytes : 0;
    const long long last = std::min(static_cast<long long>(to) * info.sampleRate / 1000,
                                    std::max(inBuffer - 1, first));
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
