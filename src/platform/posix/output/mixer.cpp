// The mixer's bookkeeping: the voice list, the output stream it feeds, and each voice's state
// between the host's calls and the kernels (mixer_kernels.cpp), so that a host sees what is
// being heard.
#include "platform/posix/output/mixer.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/base/clock.h"
#include "platform/posix/output/mixer_kernels.h"

namespace tavi::output {

Mixer::Mixer() {
    voices_.reserve(64);
    // The kernel tables are made when a buffer first needs them, on the host's thread that
    // creates it or sets its rate (KernelsFor), not here: most sounds play at the device rate.
}

Mixer::~Mixer() = default;

void Mixer::AddRef() {
    refs_.fetch_add(1, std::memory_order_relaxed);
}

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
    if (old != nullptr) {
        old->Close();
        delete old;
    }
}

bool Mixer::HasStream() {
    std::lock_guard<std::mutex> guard(streamMutex_);
    return stream_ != nullptr;
}

void Mixer::UseOutput(Driver* driver, const DeviceEntry& device) {
    std::lock_guard<std::mutex> guard(outputMutex_);
    driver_ = driver;
    device_ = device;
}

bool Mixer::EnsureStream(bool* closed) {
    std::lock_guard<std::mutex> guard(outputMutex_);
    if (closed != nullptr) *closed = closed_;
    if (closed_ || driver_ == nullptr) return false;
    bool have;
    {
        std::lock_guard<std::mutex> streamGuard(streamMutex_);
        if (stream_ != nullptr && stream_->Alive()) return true;
        have = stream_ != nullptr;
    }
    Stream* fresh = driver_->Open(device_, this);
    if (fresh == nullptr) {
        // The stream that is gone still keeps time until the real output is back.
        if (have) return true;
        if (!driver_->Scripted()) fresh = OpenClockedStream(this, nullptr, true);
        if (fresh == nullptr) return false;
    }
    SetStream(fresh);
    return true;
}

void Mixer::CloseOutput() {
    std::lock_guard<std::mutex> guard(outputMutex_);
    closed_ = true;
    Drain();
    SetStream(nullptr);
}

void Mixer::Drain() {
    const uint64_t end = soundEnd_.load(std::memory_order_acquire);
    uint64_t heard = Heard();
    if (heard >= end) return;
    // What has been mixed and not heard is the output's latency now (an output that is stuck
    // is not waited for beyond a second).
    const uint64_t latencyNs =
        std::min<uint64_t>((Rendered() - heard) * 1000000000u / kDeviceRate, 1000000000u);
    const uint64_t deadline = clock::MonotonicNs() + latencyNs + 100000000u;
    while (Heard() < end && clock::MonotonicNs() < deadline) {
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

uint64_t Mixer::WorkTicket() {
    std::lock_guard<std::mutex> guard(wakeMutex_);
    return wakes_;
}

void Mixer::WaitForWork(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCondition_.wait(lock, [&] { return wakes_ != ticket; });
}

void Mixer::Wake() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        ++wakes_;
    }
    wakeCondition_.notify_all();
}

void Mixer::Skip(uint64_t frames) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    rendered_.fetch_add(frames, std::memory_order_acq_rel);
}

void Mixer::Render(float* out, uint32_t frames) {
    std::memset(out, 0, sizeof(float) * kDeviceChannels * frames);
    // Under the voices' lock: a stream that takes over may render while the old one still does.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    const uint64_t outStart = rendered_.load(std::memory_order_relaxed);
    bool sounding = false;
    for (BufferCore* buffer : voices_) {
        sounding |= MixVoice(buffer, out, frames, outStart);
    }
    if (sounding) soundEnd_.store(outStart + frames, std::memory_order_release);
    idle_.store(!sounding, std::memory_order_release);
    rendered_.store(outStart + frames, std::memory_order_release);
}

bool Mixer::MixVoice(BufferCore* b, float* out, uint32_t frames, uint64_t outStart) {
    Voice& v = b->voice;
    VoiceControl& c = b->control;
    uint32_t gen, frequency;
    float targetLeft, targetRight;
    {
        std::lock_guard<std::mutex> guard(b->mutex);
        if (c.gen != v.appliedGen) {
            v.appliedGen = c.gen;
            if (c.playing && b->frames != 0) {
                StartVoice(v, *b, std::min(c.positionBytes / b->blockAlign, b->frames - 1),
                           c.looping);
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
        if (!v.active) return false;
        if (v.counting) v.looping = c.looping;
        gen = c.gen;
        frequency = c.frequency;
        targetLeft = c.gainLeft;
        targetRight = c.gainRight;
    }

    Outcome outcome;
    MixVoiceFrames(v, *b, frequency, out, frames, outStart, targetLeft, targetRight, &outcome);
    const bool ended = outcome.ended;
    const uint64_t endOut = outcome.endOut;

    std::lock_guard<std::mutex> guard(b->mutex);
    if (c.gen != gen) return true;  // the host moved or stopped it meanwhile: its state wins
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
    return true;
}

}  // namespace tavi::output
