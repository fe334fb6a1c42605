// The software mixer: per-voice resampling, DirectSound's volume and pan, and the cursor book-keeping
// that lets a host see what is being heard.
#include "platform/posix/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavi::dsound {
namespace {

// A stopped voice fades out over 2.5 ms instead of cutting off mid-wave (a click).
constexpr uint32_t kFadeFrames = kDeviceRate / 400;

// Scales a PCM sample to a float in [-1, 1). 8-bit samples are unsigned around 128, so 0 gives
// -1.0 and 255 about 0.992; a width other than 8, 16 or 24 is read as a 32-bit integer.
inline float ReadSample(const uint8_t* p, uint16_t bits) {
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
        case 16: {
            int16_t s;
            std::memcpy(&s, p, 2);
            return s * (1.0f / 32768.0f);
        }
        case 24: {
            // The three bytes go to the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
            int32_t s = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                             (uint32_t(p[2]) << 24)) >> 8;
            return static_cast<float>(s) * (1.0f / 8388608.0f);
        }
        default: {
            int32_t s;
            std::memcpy(&s, p, 4);
            return static_cast<float>(s) * (1.0f / 2147483648.0f);
        }
    }
}

// Stores each sample twice, kTaps apart, so that the kTaps samples from ringPos on are contiguous,
// oldest first, and the kernel loop needs no wrap. After a push at position 0, ringPos is 1 and
// the window is slots 1 to kTaps, the last holding the new sample.
inline void Push(Voice& v, float left, float right) {
    v.ring[0][v.ringPos] = left;
    v.ring[0][v.ringPos + kTaps] = left;
    v.ring[1][v.ringPos] = right;
    v.ring[1][v.ringPos + kTaps] = right;
    v.ringPos = (v.ringPos + 1) % kTaps;
}

// Reads the next frame into the window: past the end of a one-shot buffer, silence.
inline void FetchNext(Voice& v, const BufferCore& b) {
    if (v.fetch >= b.frames) {
        if (v.looping && b.frames != 0) {
            v.fetch = 0;
        } else {
            Push(v, 0.0f, 0.0f);
            ++v.fetch;
            return;
        }
    }
    const uint8_t* p = b.data + static_cast<size_t>(v.fetch) * b.blockAlign;
    float left = ReadSample(p, b.bitsPerSample);
    float right = b.channels == 2 ? ReadSample(p + b.bitsPerSample / 8, b.bitsPerSample) : left;
    Push(v, left, right);
    ++v.fetch;
}

// Starts a voice at `frame`: nothing before the start is heard, so the window holds silence
// there and the kernel turns the onset into a band-limited step.
void StartVoice(Voice& v, const BufferCore& b, uint32_t frame, bool looping) {
    v.active = true;
    v.counting = true;
    v.looping = looping;
    v.centre = frame;
    v.fetch = frame;
    v.phase = 0;
    v.tail = 0;
    v.fadeLeft = 0;
    v.ringPos = 0;
    std::memset(v.ring, 0, sizeof(v.ring));
    // Loads the start frame and the kTapsAfter frames that follow it, so centre lies kTapsAfter
    // frames before the newest sample. fetch therefore runs ahead of centre and reaches a loop
    // point first.
    for (int i = 0; i <= kTapsAfter; ++i) FetchNext(v, b);
}

}  // namespace

// volume and pan are hundredths of a decibel: -600 gives 10^-0.3, about 0.5. Pan only attenuates
// the side it moves away from, so a pan of 1000 leaves right alone and multiplies left by about
// 0.316. The limits give exact zeros, which the power would only approach.
void GainsFor(LONG volume, LONG pan, float* left, float* right) {
    if (volume <= DSBVOLUME_MIN) {
        *left = *right = 0.0f;
        return;
    }
    double gain = std::pow(10.0, volume / 2000.0);
    double l = gain, r = gain;
    if (pan > 0) l *= pan >= DSBPAN_RIGHT ? 0.0 : std::pow(10.0, -pan / 2000.0);
    if (pan < 0) r *= pan <= DSBPAN_LEFT ? 0.0 : std::pow(10.0, pan / 2000.0);
    *left = static_cast<float>(l);
    *right = static_cast<float>(r);
}

Mixer::Mixer() { voices_.reserve(64); }

Mixer::~Mixer() = default;

void Mixer::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void Mixer::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SetStream(nullptr);
        delete this;
    }
}

void Mixer::Attach(BufferCore* buffer) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    voices_.push_back(buffer);
}

void Mixer::Detach(BufferCore* buffer) {
    // Waits for a period being mixed: afterwards the mixer never touches the buffer again.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    voices_.erase(std::remove(voices_.begin(), voices_.end(), buffer), voices_.end());
}

// Capped at what has been rendered, so a stream that reports ahead cannot move the cursor past
// mixed sound. Without a stream, everything rendered counts as heard.
uint64_t Mixer::Heard() {
    uint64_t rendered = Rendered();
    std::lock_guard<std::mutex> guard(streamMutex_);
    if (stream_ == nullptr) return rendered;
    return std::min(stream_->Heard(), rendered);
}

void Mixer::SetStream(Stream* stream) {
    Stream* old;
    {
        std::lock_guard<std::mutex> guard(streamMutex_);
        old = stream_;
        stream_ = stream;
    }
    // Closed after the lock is dropped, so Heard and HasStream do not wait for it. The mixer owns
    // the stream it is given.
    if (old != nullptr) {
        old->Close();
        delete old;
    }
}

bool Mixer::HasStream() {
    std::lock_guard<std::mutex> guard(streamMutex_);
    return stream_ != nullptr;
}

void Mixer::Render(float* out, uint32_t frames) {
    std::memset(out, 0, sizeof(float) * kDeviceChannels * frames);
    uint64_t outStart = rendered_.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(voicesMutex_);
        for (BufferCore* buffer : voices_) MixVoice(buffer, out, frames, outStart);
    }
    rendered_.store(outStart + frames, std::memory_order_release);
}

// Works in three steps: takes the host's settings under the buffer's mutex, mixes without it, then
// takes it again to publish the cursor. Render holds voicesMutex_ around the call, so the lock
// order is voicesMutex_, then b->mutex; Detach must not be called with the buffer's mutex held.
void Mixer::MixVoice(BufferCore* b, float* out, uint32_t frames, uint64_t outStart) {
    Voice& v = b->voice;
    VoiceControl& c = b->control;
    uint32_t gen, frequency;
    float targetLeft, targetRight;
    {
        std::lock_guard<std::mutex> guard(b->mutex);
        // A new gen means a command since the last period. A start sets the gains at once, without
        // a glide from the old ones; a stop, or a start on an empty buffer, turns a sounding voice
        // into a fade.
        if (c.gen != v.appliedGen) {
            v.appliedGen = c.gen;
            if (c.playing && b->frames != 0) {
                StartVoice(v, *b, std::min(c.positionBytes / b->blockAlign, b->frames - 1), c.looping);
                v.gainLeft = c.gainLeft;
                v.gainRight = c.gainRight;
                c.segmentStartOut = outStart;
                c.consumedFrame = v.centre;
                c.consumedAtOut = outStart;
                c.consumedFrequency = c.frequency;
            } else if (v.active && v.counting) {
                v.counting = false;
                v.fadeLeft = kFadeFrames;
            }
        }
        if (!v.active) return;
        if (v.counting) v.looping = c.looping;
        gen = c.gen;
        frequency = c.frequency;
        targetLeft = c.gainLeft;
        targetRight = c.gainRight;
    }

    const KernelBank bank = KernelsFor(frequency, kDeviceRate);
    // A change of volume or pan glides over the period instead of stepping.
    const float stepLeft = (targetLeft - v.gainLeft) / frames;
    const float stepRight = (targetRight - v.gainRight) / frames;
    float gainLeft = v.gainLeft;
    float gainRight = v.gainRight;
    bool ended = false;
    uint64_t endOut = 0;
    const bool stereo = b->channels == 2;

    for (uint32_t i = 0; i < frames; ++i) {
        gainLeft += stepLeft;
        gainRight += stepRight;
        float fade = 1.0f;
        // The first faded frame is still at full level; the step that brings the count to 0 ends
        // the voice without writing a frame.
        if (v.fadeLeft != 0) {
            fade = static_cast<float>(v.fadeLeft) / kFadeFrames;
            if (--v.fadeLeft == 0) {
                v.active = false;
                break;
            }
        }
        const float* k = KernelRow(bank, v.phase, kDeviceRate);
        const float* l = &v.ring[0][v.ringPos];
        float accLeft = 0.0f;
        for (int j = 0; j < kTaps; ++j) accLeft += k[j] * l[j];
        float accRight = accLeft;
        if (stereo) {
            const float* r = &v.ring[1][v.ringPos];
            accRight = 0.0f;
            for (int j = 0; j < kTaps; ++j) accRight += k[j] * r[j];
        }
        out[2 * i] += accLeft * gainLeft * fade;
        out[2 * i + 1] += accRight * gainRight * fade;

        // phase is the position between two source frames in units of 1/kDeviceRate, kept in
        // integers so that no rounding error builds up. A source at half the device rate moves on
        // one frame at every second output frame; at twice the rate, two frames at each.
        v.phase += frequency;
        while (v.phase >= kDeviceRate) {
            v.phase -= kDeviceRate;
            FetchNext(v, *b);
            if (++v.centre >= b->frames) {
                if (v.counting && v.looping) {
                    v.centre = 0;
                } else if (v.counting) {
                    // Heard to the end: the rest of the kernel's window rings out as the tail.
                    v.counting = false;
                    // Counted in source frames. The check below takes one off in this same step,
                    // so kTapsBefore frames remain.
                    v.tail = kTapsBefore + 1;
                    ended = true;
                    // The output count just after this frame: with outStart 1000 and i 9, it is
                    // 1010.
                    endOut = outStart + i + 1;
                }
            }
            if (!v.counting && v.fadeLeft == 0 && v.tail != 0 && --v.tail == 0) v.active = false;
        }
        if (!v.active) break;
    }
    v.gainLeft = targetLeft;
    v.gainRight = targetRight;

    std::lock_guard<std::mutex> guard(b->mutex);
    if (c.gen != gen) return;  // the host moved or stopped it meanwhile: its state wins
    if (ended) {
        c.playing = false;
        c.ended = true;
        c.endOut = endOut;
        c.positionBytes = 0;
        c.consumedFrame = b->frames;
    } else if (v.counting) {
        c.consumedFrame = v.centre;
    }
    c.consumedAtOut = outStart + frames;
    c.consumedFrequency = frequency;
}

}  // namespace tavi::dsound
