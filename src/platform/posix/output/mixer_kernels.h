// The mixer's sample kernels: a voice decoded, resampled to the device rate and added into a
// period with its gains. Called by the mixer's thread only.
#pragma once

#include <cstdint>

#include "platform/posix/output/mixer.h"

namespace tavi::output {

// A stopped voice fades out over 1 ms instead of cutting off mid-wave (a click).
constexpr uint32_t kFadeFrames = kDeviceRate / 1000;

// What a period did to a one-shot voice: whether it was heard to its end, and the device frame
// at which that happened.
struct Outcome {
    bool ended = false;
    uint64_t endOut = 0;
};

// Starts a voice at `frame`: nothing before the start is heard, so the window holds silence
// there and the kernel turns the onset into a band-limited step.
void StartVoice(Voice& v, const BufferCore& b, uint32_t frame, bool looping);

// Adds `frames` device frames of the voice at `frequency` into `out` (interleaved stereo),
// its gains gliding from the voice's last ones to the targets.
void MixVoiceFrames(Voice& v, const BufferCore& b, uint32_t frequency, float* out, uint32_t frames,
                    uint64_t outStart, float targetLeft, float targetRight, Outcome* outcome);

}  // namespace tavi::output
