// The named sources of AudioOpenWave: a "WAV" resource of the host program, a RIFF WAVE file, or
// the first audio stream of an AVI file.
#pragma once

#include "front/wave.h"

namespace tavi {

// The source step of AudioOpenWave: fills the new wave's buffer from `name`. Null on success;
// otherwise a message, with the state's buffer null and nothing of the source left open.
Status OpenNamedSource(OutputDevice* device, WaveObject* wave, const char* name);

// The AVI attempt: the first audio stream of the AVI file at `name`. "$9426" when it finds no
// sound, otherwise the message of CreateFilledBuffer.
Status OpenAviAudio(OutputDevice* device, WaveObject* wave, const char* name);

}  // namespace tavi
