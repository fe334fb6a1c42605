// A time range of a wave, checked against the sound and read as frames: shared by overview and
// frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavi_sound.h"
#include "tools/tavi/options.h"

namespace tavi_tool {

// --from and --to (inclusive, default the whole sound) checked against the sound: 0 with the
// range in *from and *to, an end past the sound cut to its end (with a warning); else the exit
// code, after saying why.
int RangeOptions(const char* command, const Args& args, const WaveInfo& info, int32_t* from,
                 int32_t* to);

// The frames from..to (inclusive) as the library reads them, none past the sound; false with *error
// set when the range is too long to read at once or the library fails.
bool ReadRange(WaveObject* wave, const WaveInfo& info, int32_t from, int32_t to,
               std::vector<uint8_t>* bytes, long long* frames, std::string* error);

}  // namespace tavi_tool
