// Band-limited resampling of a voice from its frequency to the device rate: a polyphase
// Kaiser-windowed sinc, 16 taps, 512 phases.
//
// Why this one: a cubic interpolator leaves images of 44.1 kHz material only ~30-40 dB down
// and rolls off the top octave; a 16-tap windowed sinc keeps images and aliases about 60 dB
// down with a flat passband, is linear-phase (no smearing of transients), and at 16
// multiply-adds per channel and output frame it stays well inside the mixer's budget (see
// bench/mixer_bench.cpp). The phase is the exact fraction phase/kDeviceRate, so a voice's
// position never drifts: after N output frames it has consumed exactly floor(N*f/48000) frames.
#pragma once

#include <cstdint>

namespace tavi::dsound {

constexpr int kTaps = 16;
// The window of a voice at centre frame n holds frames n-kTapsBefore .. n+kTapsAfter.
constexpr int kTapsBefore = kTaps / 2 - 1;
constexpr int kTapsAfter = kTaps / 2;
constexpr uint32_t kPhases = 512;

// The kernel of kTaps coefficients for the fraction phase/deviceRate (0 <= phase < deviceRate)
// at a voice frequency of `frequency` Hz. Above the device rate the cut-off moves down with
// the ratio, so that nothing above the device's Nyquist frequency folds back.
struct KernelBank {
    const float* table;  // kPhases rows of kTaps
};
KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate);

inline const float* KernelRow(KernelBank bank, uint32_t phase, uint32_t deviceRate) {
    uint32_t row = static_cast<uint32_t>(static_cast<uint64_t>(phase) * kPhases / deviceRate);
    return bank.table + row * kTaps;
}

}  // namespace tavi::dsound
