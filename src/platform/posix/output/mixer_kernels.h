// The mixer's sample kernels: a voice decoded and summed into its bus with its gains, and a bus
// resampled to the device rate into a period. Called by the mixer's thread only.
#pragma once

#include <cstdint>

#include "platform/posix/output/mixer.h"

namespace tavi::output {

// Device frames mixed at a time: the frames that a bus moves on in one chunk fit its window.
constexpr uint32_t kChunk = 128;

// Frames of a bus at `frequency` that ring out once its voices have ended: those that the
// kernel reaches ahead of its centre, but for no more than about 40 device frames (at least 8
// source frames), since a long kernel's ring is far down by then and a sound keeps the length
// that its buffer holds, as its start does.
uint32_t TailFrames(uint32_t frequency, uint32_t taps);

// Sums the voice's frames for window indices [from, to) into its bus's window (which holds the
// other voices' frames there, or zero) and keeps its share in v.mine: decoded, with its gains
// gliding towards their targets and its stop fade. Past a one-shot's end, silence
// (v.drained); when the fade is done, v.fadeLeft is 0 and v.fadeEnd says where.
void SumVoice(Voice& v, const BufferCore& b, Bus& bus, uint32_t from, uint32_t to);

// Resamples up to `frames` device frames of the bus into `out` (interleaved stereo, added to),
// stopping after the frame whose step takes the centre to `stopAt` or beyond; returns the frames
// made, and moves the bus's centre and phase on.
uint32_t ResampleBus(Bus& bus, KernelBank bank, float* out, uint32_t frames, uint32_t stopAt);

}  // namespace tavi::output
