// Band-limited resampling of a voice from its frequency to the device rate: a polyphase
// Kaiser-windowed sinc, 16 taps, 512 phases.
//
// Why this one: a cubic interpolator leaves images of 44.1 kHz material only 30-40 dB down and
// rolls off the top octave; a windowed sinc is linear-phase (no smearing of transients) and,
// with 16 taps, cheap enough for 64 voices (bench/mixer_bench.cpp). Measured on 44.1 kHz tones
// played at 48 kHz: images 70-80 dB down for tones to 16 kHz, the level flat to 0.01 dB to
// 10 kHz, -0.3 dB at 16 kHz, -2 dB at 18 kHz. The phase is the exact fraction
// phase/kDeviceRate, so a voice's position never drifts: after N output frames it has consumed
// exactly floor(N*f/48000) frames. Above the device rate the cut-off moves down with the ratio
// but the kernel keeps its 16 taps, so rejection there is weaker (tens of dB, not 70).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::output {

constexpr int kTaps = 16;
// The window of a voice at centre frame n holds frames n-kTapsBefore .. n+kTapsAfter.
constexpr int kTapsBefore = kTaps / 2 - 1;
constexpr int kTapsAfter = kTaps / 2;
constexpr uint32_t kPhases = 512;

// The kernel of kTaps coefficients for the fraction phase/deviceRate (0 <= phase < deviceRate)
// at a voice frequency of `frequency` Hz. Above the device rate the cut-off moves down with
// the ratio, so that nothing above the device's Nyquist frequency folds back. The first call
// for a ratio computes its table (about a quarter of a millisecond): a thread that must not
// wait, the mixer's, finds it made by the host's call that set the rate.
struct KernelBank {
    const float* table;  // kPhases rows of kTaps
};
KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate);

inline const float* KernelRow(KernelBank bank, uint32_t phase, uint32_t deviceRate) {
    uint32_t row = static_cast<uint32_t>(static_cast<uint64_t>(phase) * kPhases / deviceRate);
    return bank.table + size_t{row} * kTaps;
}

}  // namespace tavi::output
