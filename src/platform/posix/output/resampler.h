// Band-limited resampling of a voice from its frequency to the device rate: a polyphase
// Kaiser-windowed sinc whose rows are interpolated linearly between 256 phases, with a cut-off
// and a length of its own for each ratio.
//
// Why this one rather than libsoxr or speexdsp: the mixer moves each voice by the exact
// fraction phase/kDeviceRate, so that a voice's position never drifts (after N output frames
// it has consumed exactly floor(N*f/48000) frames) and the play cursor is exact; a frequency
// change applies at the next period with no latency, reset or buffering in between; the
// tables are shared by every voice and the mixer's thread allocates nothing. Both libraries
// hide their position behind their own buffering, and their variable-ratio modes cost more
// (README, "Resampling on Linux").
//
// - Up to the device rate (one table for every ratio, in source frames): flat to 0.4535 of the
//   source rate (20 kHz of 44.1 kHz), stop band from 0.5465 of it, 120 dB down; 88 taps.
// - Above it: flat to 20 kHz, stop band from 23.5 kHz (at most 24 kHz: a ratio takes the table
//   of the grid's ratio at or below it, 2 % apart), 100 dB down; 96 to 368 taps. The exact
//   tables of the common rates above it stop from 24 kHz itself (144 taps at 88.2 kHz, 312 at
//   192 kHz).
// - The common rates have exact tables instead, a row for each phase they meet (KernelBank).
// - The tables live in one static pool of 16 MB that the library reserves (address space only:
//   a table is touched when its ratio is first asked for, up to 380 KB each), so that nothing
//   is left behind when the library is unloaded.
// - Interpolating the rows leaves an error of about (2*pi*f/256)^2/8 for a tone at f cycles per
//   source frame: -148 dB for 1 kHz of 44.1 kHz, -118 dB for 1 kHz of 8 kHz.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::output {

constexpr uint32_t kPhases = 256;
// The longest kernel; a voice's window always holds this many frames, and a shorter kernel
// reads its middle.
constexpr int kMaxTaps = 368;
// The window of a voice at centre frame n holds frames n-kMaxTapsBefore .. n+kMaxTapsAfter.
constexpr int kMaxTapsBefore = kMaxTaps / 2 - 1;
constexpr int kMaxTapsAfter = kMaxTaps / 2;

// The kernels for a voice frequency of `frequency` Hz: kPhases + 1 rows of `taps`
// coefficients, row p for the fraction p/kPhases past the centre frame (row kPhases is row 0
// one frame on), each of unit gain at DC. A row's first tap weighs frame centre - (taps/2 - 1).
// The first call for a ratio computes its table (a few milliseconds): a thread that must not
// wait, the mixer's, finds it made by the host's call that set the rate.
// For the common rates (8, 11.025, 16, 22.05, 24, 32, 44.1, 88.2, 144, 176.4, 192 kHz) the table
// has instead a row for each phase that the rate meets: row phase/step, exact, not interpolated.
struct KernelBank {
    const float* table;
    uint32_t taps;     // a multiple of 8, at most kMaxTaps
    uint32_t step;     // 0: kPhases + 1 rows to interpolate between; else the phases' spacing
    uint32_t inverse;  // 2^32 / step, rounded up: phase * inverse >> 32 is phase / step
};
KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate);
// The same for a resampler at `phase` (in 1/deviceRate units): a phase between the rows of a
// rate's own table (one it kept from another rate) takes the interpolated table.
KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate, uint32_t phase);

}  // namespace tavi::output
