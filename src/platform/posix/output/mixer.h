// The software mixer of one output device: every playing buffer, resampled to the device
// rate, with DirectSound's volume and pan law, rendered into the periods its output pulls.
//
// - Formats: PCM 8-bit unsigned, 16-, 24- and 32-bit signed, and 32-bit IEEE float, mono or
//   stereo; mono feeds both channels before the pan. Output is float and not clipped here
//   (drivers clip if they must).
// - Host calls change a buffer's VoiceControl under its mutex (a few field copies); the mixer
//   applies them at its next period and writes back where it got to. It holds the voice list's
//   mutex while it mixes, which hosts take only to add or remove a buffer, and it allocates
//   nothing.
// - A voice starts on silence (nothing before its start is heard), a one-shot buffer rings out
//   the kernel's tail after its end, and Stop fades over 1 ms rather than cut mid-wave: no
//   clicks beyond the step that the sound itself has at its start.
// - A change of volume or pan glides over one period.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/posix/output/driver.h"
#include "platform/posix/output/resampler.h"

namespace tavi::output {

// A buffer's playing state, shared by the host's calls and the mixer under the buffer's mutex.
// Host calls change it and bump `gen`; the mixer applies a new `gen` at its next period and
// writes back where it got to.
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

class Mixer {
  public:
    Mixer();
    void AddRef();
    void Release();

    void Attach(BufferCore* buffer);
    void Detach(BufferCore* buffer);

    // Mixes the next `frames` device frames into `out` (interleaved stereo float, overwritten).
    // Called by the output's thread only; takes the voice list's mutex, and each buffer's for a
    // few field copies.
    void Render(float* out, uint32_t frames);
    uint64_t Rendered() const { return rendered_.load(std::memory_order_acquire); }
    // Takes back the frames rendered after `frame` in which nothing sounded, so that a sound
    // about to start is rendered over the silence an output holds and not queued behind it.
    // Returns the frame rendering goes on from: never before `frame` nor the last sound's end.
    // Called by the output's thread only, between its Render calls.
    uint64_t Rewind(uint64_t frame);

    // What is being heard now, in device frames; Rendered() when no output is open.
    uint64_t Heard();
    // Hands the mixer its output; a null stream closes the current one (which then pulls no
    // more), so a released device stops pulling.
    void SetStream(Stream* stream);
    bool HasStream();

    // The output that EnsureStream opens.
    void UseOutput(Driver* driver, const DeviceEntry& device);
    // A running stream: opened when there is none, or again when the current one is gone. A real
    // output that will not open is stood in for by a clocked one, so that buffers still move on
    // and end; the next call tries the real one again. False when no stream can be started (the
    // next call tries again), or, with *closed set, after CloseOutput.
    bool EnsureStream(bool* closed = nullptr);
    // The device is given up: what is still on its way to the listener is heard out (for at most
    // the output's latency plus 100 ms), then the stream closes and none opens again.
    void CloseOutput();

    // A stream that keeps its own time sleeps while nothing sounds: it reads WorkTicket before
    // a Render, and when Idle says that no voice sounds at the end of it, WaitForWork returns
    // once Wake has been called since (a Play, or the stream's own Close). The frames slept
    // through pass with Skip, unmixed.
    uint64_t WorkTicket();
    bool Idle() const { return idle_.load(std::memory_order_acquire); }
    void WaitForWork(uint64_t ticket);
    void Wake();
    void Skip(uint64_t frames);

  private:
    ~Mixer();
    // Whether the voice sounded in the period.
    bool MixVoice(BufferCore* buffer, float* out, uint32_t frames, uint64_t outStart);
    void Drain();

    std::atomic<int> refs_{1};
    std::atomic<uint64_t> rendered_{0};
    // The device frame after the last period in which a voice sounded.
    std::atomic<uint64_t> soundEnd_{0};
    std::atomic<bool> idle_{true};
    std::mutex voicesMutex_;
    std::vector<BufferCore*> voices_;
    std::mutex streamMutex_;
    Stream* stream_ = nullptr;
    // Serialises opening and giving up the output; guards what follows.
    std::mutex outputMutex_;
    Driver* driver_ = nullptr;
    DeviceEntry device_;
    bool closed_ = false;
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    uint64_t wakes_ = 0;  // under wakeMutex_
};

}  // namespace tavi::output
