// A range of a wave in frames, from the command line's positions, checked against the sound and
// read: shared by overview and frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavi_sound.h"
#include "tools/tavi/options.h"

namespace tavi_tool {

// Frames first .. end - 1; `first` below 0 stands for silence before the sound. fromMs and toMs
// name the range in messages and on the time axis (toMs its last millisecond).
struct FrameRange {
    int64_t first = 0;
    int64_t end = 0;
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

// The frames of the wave's buffer.
int64_t FrameCount(const WaveInfo& info);

// --from and --to (default the whole sound, every frame) as frames: a time --to T takes the
// frames of its whole millisecond (up to the frame at T + 1 ms), a frame --to Nf frame N. An
// end past the sound is cut to it (with a warning). 0 with the range in *range; else the exit
// code, after saying why.
int RangeOptions(const char* command, const Args& args, const WaveInfo& info, FrameRange* range);

// The bytes of the range's frames in the wave's own format, silence (0, or 128 for 8-bit
// samples) for those before the sound; false with *error set when the range is too long to read
// at once or the library fails.
bool ReadRange(WaveObject* wave, const WaveInfo& info, const FrameRange& range,
               std::vector<uint8_t>* bytes, std::string* error);

}  // namespace tavi_tool
