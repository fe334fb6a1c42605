// The software mixer of one output device: every playing buffer, resampled to the device
// rate, with DirectSound's volume and pan law, rendered into the periods its output pulls.
//
// - Formats: PCM 8-bit unsigned, 16-, 24- and 32-bit signed, and 32- and 64-bit IEEE float,
//   1 to 8 channels; mono feeds both channels before the pan, more than two are downmixed to
//   stereo (mixer_kernels.h). Output is float and not clipped here, whatever the layout
//   (drivers clip if they must).
// - Voices that play at one frequency and in step (their frames fall on the same device
//   instants) share a bus: each is decoded and scaled by its gains at its own rate, the bus
//   sums them and is resampled once. Every voice sounds exactly as it would alone (a voice that
//   leaves, restarts or changes its frequency takes what it summed into the window with it), so
//   64 voices of one rate cost little more than one.
// - Host calls change a buffer's VoiceControl under its mutex (a few field copies); the mixer
//   applies them at its next period and writes back where it got to. It holds the voice list's
//   mutex while it mixes, which hosts take only to add or remove a buffer, and it allocates
//   nothing (each buffer brings the bus it may need).
// - A voice starts on silence (nothing before its start is heard), a one-shot buffer rings out
//   the kernel's tail after its end (for at most about 40 device frames), and Stop fades over
//   1 ms rather than cut mid-wave: no clicks beyond the step that the sound itself has at its
//   start. An output that holds what it has not played yet can have it rendered again from a
//   point of the last 20 ms or so (Retake), so that a Stop is heard from there.
// - A change of volume or pan glides over the frames that the next period sums; being applied
//   before the resampler, it is heard half a kernel later (about 1 ms at 44.1 kHz).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// Frames that a bus's window keeps behind its kernel's reach when it moves back, so that what
// an output holds can be rendered again (Mixer::Retake): 21 ms at 48 kHz.
constexpr uint32_t kBehind = 1024;
// Frames of a bus's window: the longest kernel's reach either side of the centre, the frames
// that one chunk of output moves on (at most 128 device frames at 200 kHz), and kBehind.
constexpr uint32_t kHistory = 1024 + kMaxTaps + kBehind;

struct BufferCore;

// The voices that play at one frequency and phase, summed at their own rate after their gains
// and resampled once; touched only by the mixing thread. Its window holds the frames from
// kMaxTapsBefore before the centre to `filled`.
struct Bus {
    bool inUse = false;
    uint32_t frequency = 0;
    uint32_t phase = 0;            // fraction of a frame past the centre, in 1/kDeviceRate units
    uint32_t centre = 0;           // window index of the frame at the kernel's centre
    uint32_t filled = 0;           // window index after the last frame summed
    uint32_t moved = 0;            // frames the window has moved back, in all
    uint32_t retaken = 0;          // Retake's: how far it has moved back since the point
    BufferCore* voices = nullptr;  // linked through Voice::next
    float hist[2][kHistory];
};

// The mixer's own state of a voice; touched only by the mixing thread.
struct Voice {
    uint32_t appliedGen = 0;
    uint32_t renderGen = 0;  // the control's gen that the period was mixed for
    bool mixing = false;     // mixed in this period: its position is reported
    bool active = false;     // on a bus (playing, in its stop fade or its end's ring)
    bool counting = false;   // its position is the buffer's (not a fade)
    bool looping = false;
    bool drained = false;  // a one-shot whose every frame is on its bus
    bool ended = false;    // heard to its end in this period, at endOut
    uint64_t endOut = 0;
    uint32_t frequency = 0;  // what the period was mixed at
    uint32_t centre = 0;     // buffer frame at the bus's centre
    uint32_t fetch = 0;      // buffer frame for the bus's next frame to fill
    uint32_t fadeLeft = 0;   // source frames of the stop fade still to come
    uint32_t fadeFrames = 0;
    uint32_t fadeEnd = 0;  // window index after the fade's last frame, once it is done
    // Once it has ended or faded: the window index at which it leaves its bus, its ring heard.
    uint32_t until = 0;
    // The gains of the last frame summed, gliding to the targets over glideLeft frames.
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    float targetLeft = 0.0f;
    float targetRight = 0.0f;
    uint32_t glideLeft = 0;
    Bus* bus = nullptr;
    BufferCore* next = nullptr;
    // What this voice added to its bus's window, index for index: it leaves (a restart) or
    // moves (a new frequency) with exactly its share. Written from 0 when it joins a bus, so an
    // idle buffer never touches it.
    float mine[2][kHistory];
};

// Device frames between the points from which the mixer can render again what it rendered
// (Mixer::Retake) while an output takes back (smaller chunks cost a little: otherwise a point
// is kept at each chunk), and how many of the last such points it keeps: more than an output
// queues.
constexpr uint32_t kMarkFrames = 48;
constexpr int kMarks = 24;
constexpr int kRetakeWaitMs = 30;
// How long a buffer that goes waits for its fade to be rendered: more than an output's period.
constexpr int kFadeWaitMs = 50;

// A voice and its bus at each kept point, all but their windows: while no voice joins, leaves
// or moves its window, the windows only grow, so the fields alone take them back.
struct Marks {
    unsigned char voice[kMarks][offsetof(Voice, mine)];
    unsigned char bus[kMarks][offsetof(Bus, hist)];
};

// What the mixer needs of a buffer; owned by the buffer object.
struct BufferCore {
    uint8_t* data = nullptr;
    uint32_t sizeBytes = 0;
    uint32_t frames = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint16_t blockAlign = 0;
    bool floatSamples = false;  // IEEE float (32- or 64-bit) rather than PCM
    // The speakers of the channels, as WAVEFORMATEXTENSIBLE's dwChannelMask (a channel for each
    // bit from the lowest); 0 is the default layout for the channel count.
    uint32_t channelMask = 0;
    std::mutex mutex;
    VoiceControl control;
    Voice voice;
    // One of the mixer's buses: each buffer brings one, as more are never needed. It may carry
    // other voices than this buffer's.
    Bus bus;
    Marks marks;
};

class Mixer {
  public:
    Mixer();
    void AddRef();
    void Release();

    void Attach(BufferCore* buffer);
    // A buffer that goes while it sounds ends as a Stop does, in its 1 ms fade: it is stopped,
    // and Detach returns once the mixer has rendered the fade (for at most kFadeWaitMs), as the
    // buffer's memory goes with it.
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
    // Takes back the frames rendered from the first kept point at or after `frame`, sound and
    // all, so that the host's last calls (a Stop above all) are heard from there rather than
    // after what the output holds. Returns the frame rendering goes on from: Rendered() when no
    // point serves (a voice joined, left or ended since). Called by the output's thread only,
    // between its Render calls.
    uint64_t Retake(uint64_t frame);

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
    // An output that takes back what it holds when woken (Retake) says so while it does (an
    // output that takes over may start before the one it replaces ends), and which wake it has
    // handled: a buffer that goes (Detach) right after its Stop waits for that, for at most
    // kRetakeWaitMs, so that its stop is taken back before its sound is gone.
    void SetRetaking(bool retaking);
    void Handled(uint64_t ticket);

  private:
    // Stops a buffer that sounds and waits until its voice has left its bus.
    void FadeOut(BufferCore* buffer);
    void RenderMasked(float* out, uint32_t frames);
    ~Mixer();
    // Applies the host's last calls to the voice at the period's start.
    void Apply(BufferCore* buffer, uint32_t frames, uint64_t outStart);
    // Tells the host where the voice got to.
    void Report(BufferCore* buffer, uint32_t frames, uint64_t outStart);
    // A bus for a voice that starts now at `frequency` (one playing at that rate and in step, or
    // a free one); null when every bus sounds.
    Bus* BusFor(uint32_t frequency);
    // A bus that no voice needs; null when every bus sounds.
    Bus* FreeBus();
    // Takes the voice off its bus, and what it summed there with it.
    void Leave(BufferCore* buffer);
    // The voice plays on at a new frequency: its bus follows it, or it takes its share to a
    // bus of its own.
    void Retune(BufferCore* buffer, uint32_t frequency);
    // Mixes every bus over one chunk; whether any sounded.
    bool MixChunk(float* out, uint32_t frames, uint64_t outStart);
    void Drain();
    // Keeps the voices' state at the frame about to be rendered (`sounded`: a voice sounded in
    // the period before it).
    void Mark(uint64_t out, bool sounded);
    // Every kept point is past: the voices were changed in a way the fields cannot undo.
    void Reshape() { ++shape_; }

    std::atomic<int> refs_{1};
    std::atomic<uint64_t> rendered_{0};
    // The device frame after the last period in which a voice sounded.
    std::atomic<uint64_t> soundEnd_{0};
    std::atomic<bool> idle_{true};
    std::mutex voicesMutex_;
    std::vector<BufferCore*> voices_;
    // The kept points, under voicesMutex_: a point serves while shape_ is what it was.
    struct Point {
        uint64_t out = 0;
        uint64_t shape = 0;
        uint64_t soundEnd = 0;
        bool kept = false;
    };
    Point points_[kMarks];
    int nextPoint_ = 0;
    uint64_t shape_ = 0;

    std::mutex streamMutex_;
    Stream* stream_ = nullptr;
    // Serialises opening and giving up the output; guards what follows.
    std::mutex outputMutex_;
    Driver* driver_ = nullptr;
    DeviceEntry device_;
    bool closed_ = false;
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    uint64_t wakes_ = 0;                  // under wakeMutex_
    int retaking_ = 0;                    // under wakeMutex_: outputs that take back
    std::atomic<bool> fineMarks_{false};  // retaking_ != 0, for the mixing thread
    uint64_t handled_ = 0;                // under wakeMutex_
};

}  // namespace tavi::output
