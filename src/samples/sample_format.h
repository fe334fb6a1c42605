// What a wave's samples are, as its buffer's whole format record tells it: the 16-byte record
// of the wave cannot, for an extensible record, whose SubFormat says PCM or float.
#pragma once

#include "front/wave.h"

namespace tavi {

// Sets *isFloat to whether the buffer holds 32-bit IEEE float samples: a plain record with
// WAVE_FORMAT_IEEE_FLOAT, or an extensible one with the float SubFormat. Returns null, or the
// MessageForResult of a failed GetFormat ("$9401" if a record too long for the stack finds no
// memory); *isFloat is false on failure. A record too short to say counts as PCM.
Status BufferHoldsFloat(IDirectSoundBuffer* buffer, bool* isFloat);

}  // namespace tavi
