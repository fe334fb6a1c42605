// The mixer's kernels and resampler as they were before the bus and the long kernels (16
// taps, 512 phases without interpolation, six banks, one resampling per voice), kept as the
// benchmarks' baseline: quality and cost are shown against them in the same run.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/posix/output/driver.h"

namespace tavi::bench::baseline {

using output::kDeviceRate;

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
    return bank.table + row * kTaps;
}

struct VoiceControl {
    bool playing = false;
    bool looping = false;
    uint32_t gen = 0;
    // Where playing starts or resumes, in bytes; also the cursor of a stopped buffer.
    uint32_t positionBytes = 0;
    uint32_t frequency = 0;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    // The running segment (since the last Play or reposition): the device frame at which the
    // mixer started it (kNotStarted until it has), and the mixer's last report.
    uint64_t segmentStartOut = 0;
    uint32_t consumedFrame = 0;  // the frame at the resampler's centre
    uint64_t consumedAtOut = 0;  // the device frame that follows the last period mixed
    uint32_t consumedFrequency = 0;
    // A one-shot buffer that the mixer played to its end: still heard until endOut.
    bool ended = false;
    uint64_t endOut = 0;
};

constexpr uint64_t kNotStarted = ~uint64_t{0};

constexpr uint32_t kHistory = 256 + kTaps;

// The mixer's own state of a voice; touched only by the mixing thread.
struct Voice {
    uint32_t appliedGen = 0;
    bool active = false;    // producing sound (playing, or in its stop fade or end tail)
    bool counting = false;  // its position is the buffer's (not a fade or a tail)
    bool looping = false;
    uint32_t centre = 0;    // frame at the kernel's centre
    uint32_t fetch = 0;     // next frame to decode (one-shot: may pass the end)
    uint32_t phase = 0;     // fraction of a frame past the centre, in 1/kDeviceRate units
    uint32_t tail = 0;      // frames of the end tail still to come, once past the end
    uint32_t fadeLeft = 0;  // output frames of the stop fade still to come
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    // Decoded frames, a block at a time, so that the kernel reads memory written long before
    // (a load that spans fresh narrow stores stalls); the window starts at histStart.
    uint32_t histStart = 0;
    uint32_t histEnd = 0;
    float hist[2][kHistory] = {};
};

// What the mixer needs of a buffer; owned by the buffer object.
struct BufferCore {
    uint8_t* data = nullptr;
    uint32_t sizeBytes = 0;
    uint32_t frames = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint16_t blockAlign = 0;
    bool floatSamples = false;  // 32-bit IEEE float rather than PCM
    std::mutex mutex;
    VoiceControl control;
    Voice voice;
};

// Mixes every voice into `out` (interleaved stereo, overwritten) as the mixer's Render did.
void Render(BufferCore* const* voices, int count, float* out, uint32_t frames, uint64_t outStart);

}  // namespace tavi::bench::baseline
