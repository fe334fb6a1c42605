// The mixer's sample kernels: a voice decoded and summed into its bus with its gains, and a bus
// resampled to the device rate into a period. Called by the mixer's thread only.
#pragma once

#include <cstdint>

#include "platform/posix/output/mixer.h"

namespace tavi::output {

// Device frames mixed at a time: the frames that a bus moves on in one chunk fit its window.
constexpr uint32_t kChunk = 128;

// How each channel of a buffer reaches the stereo output, before the voice's gains: ITU-R
// BS.775's downmix, front left and right at unity, the centre at -3 dB into both, every other
// left or right channel (surround, back, side, of centre, top) at -3 dB into its side, other
// centre channels at -3 dB into both. The low-frequency effects channel is left out, as
// BS.775 and most players' stereo downmix do: it only adds to a subwoofer what the full-range
// channels already carry. A channel that the mask gives no speaker is left out too. Mono feeds
// both sides at unity and stereo each its own, as they always did. No layout is scaled down on
// its own: a mix of any layouts is clipped where the output must, as a mix of stereo sounds is.
struct Downmix {
    float left[8];
    float right[8];
};
Downmix DownmixFor(uint16_t channels, uint32_t channelMask);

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
