// A range of a wave in frames, checked against the sound and read.
#include "tools/tavi/range.h"

#include <algorithm>
#include <cstdio>

#include "tools/tavi/diagnosis.h"

namespace tavi_tool {
namespace {

// One sample of every channel: 4 bytes for 16-bit stereo. It is 0 without channels or below 8 bits
// a sample, which callers must check before dividing by it.
uint32_t FrameBytes(const WaveInfo& info) {
    return static_cast<uint32_t>(info.channels) * (info.bitsPerSample / 8u);
}

// Floor division, for times before the sound.
int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division truncates towards zero; a remainder with operands of unlike sign takes one more
    // off: -1500 / 1000 gives -1, and so -2.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

std::string Where(const Position& p) {
    return p.isFrame ? "frame " + std::to_string(p.value) : FormatTime(p.value);
}

// ReadFrames' own first frame for a start time: the product in doubles, truncated.
int64_t LibraryFrame(int64_t ms, uint32_t rate) {
    return static_cast<int64_t>(static_cast<double>(ms) * rate * 0.001);
}

}  // namespace

// An incomplete frame at the end of the buffer is not counted: 10 bytes of 4-byte frames make 2.
int64_t FrameCount(const WaveInfo& info) {
    const uint32_t frameBytes = FrameBytes(info);
    return frameBytes != 0 ? info.bufferBytes / frameBytes : 0;
}

int RangeOptions(const char* command, const Args& args, const WaveInfo& info, FrameRange* range) {
    std::string error;
    Position from, to;
    bool hasFrom, hasTo;
    if (!PositionOption(args, "from", &hasFrom, &from, &error) ||
        !PositionOption(args, "to", &hasTo, &to, &error))
        return UsageError(command, error);
    const int64_t rate = info.sampleRate != 0 ? info.sampleRate : 1;
    const int64_t frames = FrameCount(info);
    const std::string soundEnd =
        from.isFrame ? "frame " + std::to_string(frames) : FormatTime(info.durationMs);
    range->first = !hasFrom ? 0 : from.isFrame ? from.value : from.value * rate / 1000;
    // `end` is exclusive. At 44100 Hz a --to of 9 ms gives 10 * 44100 / 1000 = 441, so frame 440
    // is the last one taken.
    range->end = !hasTo       ? frames
                 : to.isFrame ? to.value + 1
                              : FloorDiv((to.value + 1) * rate, 1000);
    if (range->first >= frames) {
        return UsageError(command, "the range starts at " + Where(from) +
                                       ", after the sound's end at " + soundEnd);
    }
    // Tested before the end is cut to the sound, so the message concerns the positions as given.
    if (range->end <= range->first) {
        return UsageError(command, "the range " + Where(from) + " .. " + Where(to) + " is empty");
    }
    // A time past the sound's exact length, or a frame past its last.
    const bool past = to.isFrame ? to.value >= frames : to.value * rate > frames * 1000;
    if (hasTo && past) {
        std::fprintf(stderr, "tavi %s: --to lies after the sound's end; taking up to %s\n", command,
                     to.isFrame ? ("frame " + std::to_string(frames - 1)).c_str()
                                : FormatTime(info.durationMs).c_str());
    }
    // The start is already known to lie before `frames`, so the cut range still holds at least one
    // frame.
    range->end = std::min(range->end, frames);
    range->fromMs = FloorDiv(range->first * 1000, rate);
    // No --to, or a time past the end, gives the sound's duration; a frame gives the millisecond
    // its last kept frame falls in; any other time stays as given.
    range->toMs = !hasTo || (past && !to.isFrame) ? info.durationMs
                  : to.isFrame                    ? FloorDiv((range->end - 1) * 1000, rate)
                                                  : to.value;
    return 0;
}

bool ReadRange(WaveObject* wave, const WaveInfo& info, const FrameRange& range,
               std::vector<uint8_t>* bytes, std::string* error) {
    const uint32_t frameBytes = FrameBytes(info);
    const int64_t count = (range.end - range.first) * frameBytes;
    if (frameBytes == 0 || count <= 0 || count > 0x7FFFFFFFLL) {
        *error = "the range is too long to read at once";
        return false;
    }
    bytes->assign(static_cast<size_t>(count), info.bitsPerSample == 8 ? 0x80 : 0);
    const int64_t first = std::max<int64_t>(0, range.first);
    // The range lies wholly before the sound: the silence just filled in is the result, and the
    // library is not called.
    if (first >= range.end) return true;
    // ReadFrames starts at the frame of a time: from the time whose frame is at or before the
    // first, dropping what lies before it; its destination's size ends the read at `end`.
    const uint32_t rate = info.sampleRate;
    // For frame 100 at 44100 Hz this is 2 ms, which the library takes as frame 88; the 12 frames
    // before the first are read too and dropped by the copy below.
    int64_t fromMs = first * 1000 / rate;
    while (fromMs > 0 && LibraryFrame(fromMs, rate) > first) --fromMs;
    const int64_t start = LibraryFrame(fromMs, rate);
    // The last frame's time rounded up, plus 1 ms, so that the time limit does not stop the read
    // early: frame 199 at 44100 Hz gives 5 + 1 = 6 ms.
    const int64_t toMs = ((range.end - 1) * 1000 + rate - 1) / rate + 1;
    std::vector<uint8_t> read(static_cast<size_t>((range.end - start) * frameBytes));
    // Checked before the casts to 32 bits in the call below, which would otherwise change the
    // values.
    if (toMs > 0x7FFFFFFFLL || read.size() > 0xFFFFFFFFu) {
        *error = "the range is too long to read at once";
        return false;
    }
    TaviStatus status =
        wave->ReadFrames(wave, static_cast<int32_t>(fromMs), static_cast<int32_t>(toMs),
                         read.data(), static_cast<uint32_t>(read.size()));
    if (status != nullptr) {
        *error = "ReadFrames failed: " + Explain(status);
        return false;
    }
    // Frames before the sound keep their silence: with range.first at -50 the copy starts at frame
    // 50 of the output.
    std::copy(read.begin() + (first - start) * frameBytes, read.end(),
              bytes->begin() + (first - range.first) * frameBytes);
    return true;
}

}  // namespace tavi_tool
