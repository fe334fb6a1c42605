// The mixer's bookkeeping: the voice list, the output stream it feeds, and each voice's state
// between the host's calls and the kernels (mixer_kernels.cpp), so that a host sees what is
// being heard.
#include "platform/posix/output/mixer.h"

#include <time.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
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
    Reshape();
}

void Mixer::FadeOut(BufferCore* buffer) {
    {
        std::lock_guard<std::mutex> guard(buffer->mutex);
        VoiceControl& c = buffer->control;
        if (c.playing) {
            c.playing = false;
            ++c.gen;
        }
    }
    {
        std::lock_guard<std::mutex> guard(voicesMutex_);
        if (!buffer->voice.active) return;
    }
    if (!HasStream()) return;
    // An output that takes back what it holds renders the fade now; the others at their next
    // period.
    Wake();
    const uint64_t deadline = clock::MonotonicNs() + uint64_t{kFadeWaitMs} * 1000000u;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(voicesMutex_);
            if (!buffer->voice.active) return;
        }
        if (clock::MonotonicNs() >= deadline) return;
        timespec pause{0, 500000};
        nanosleep(&pause, nullptr);
    }
}

void Mixer::Detach(BufferCore* buffer) {
    FadeOut(buffer);
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        const uint64_t ticket = wakes_;
        wakeCondition_.wait_for(lock, std::chrono::milliseconds(kRetakeWaitMs),
                                [&] { return retaking_ == 0 || handled_ >= ticket; });
    }
    // Waits for a period being mixed: afterwards the mixer never touches the buffer again.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    Reshape();
    if (buffer->voice.active) Leave(buffer);
    voices_.erase(std::remove(voices_.begin(), voices_.end(), buffer), voices_.end());
    // The bus that goes with the buffer may carry other voices: it moves to a free one.
    Bus& leaving = buffer->bus;
    if (!leaving.inUse) return;
    Bus* spare = FreeBus();
    if (spare == nullptr) return;
    *spare = leaving;
    leaving.inUse = false;
    for (BufferCore* b = spare->voices; b != nullptr; b = b->voice.next) b->voice.bus = spare;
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
        fresh = driver_->OpenStandIn(this);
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

void Mixer::SetRetaking(bool retaking) {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        retaking_ += retaking ? 1 : -1;
        fineMarks_.store(retaking_ != 0, std::memory_order_relaxed);
    }
    wakeCondition_.notify_all();
}

void Mixer::Handled(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        handled_ = std::max(handled_, ticket);
    }
    wakeCondition_.notify_all();
}

void Mixer::Skip(uint64_t frames) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    Reshape();
    rendered_.fetch_add(frames, std::memory_order_acq_rel);
}

uint64_t Mixer::Rewind(uint64_t frame) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    // No voice sounded after soundEnd_, so none holds a state of those frames to take back.
    const uint64_t from = std::max(frame, soundEnd_.load(std::memory_order_relaxed));
    if (from < rendered_.load(std::memory_order_relaxed)) {
        rendered_.store(from, std::memory_order_release);
        Reshape();
    }
    return rendered_.load(std::memory_order_relaxed);
}

namespace {

// The fields of a voice and of a bus that a kept point holds: all that precede their windows.
static_assert(offsetof(Voice, mine) + sizeof(Voice::mine) == sizeof(Voice),
              "a voice's window is its last field");
static_assert(offsetof(Bus, hist) + sizeof(Bus::hist) == sizeof(Bus),
              "a bus's window is its last field");

template <typename T>
T FieldOf(const unsigned char* fields, size_t offset) {
    T value;
    std::memcpy(&value, fields + offset, sizeof(value));
    return value;
}

}  // namespace

void Mixer::Mark(uint64_t out, bool sounded) {
    const int slot = nextPoint_;
    nextPoint_ = (nextPoint_ + 1) % kMarks;
    for (BufferCore* b : voices_) {
        std::memcpy(b->marks.voice[slot], &b->voice, sizeof(b->marks.voice[slot]));
        std::memcpy(b->marks.bus[slot], &b->bus, sizeof(b->marks.bus[slot]));
    }
    Point& p = points_[slot];
    p.out = out;
    p.shape = shape_;
    p.soundEnd = sounded ? out : soundEnd_.load(std::memory_order_relaxed);
    p.kept = true;
}

uint64_t Mixer::Retake(uint64_t frame) {
    std::lock_guard<std::mutex> guard(voicesMutex_);
    const uint64_t rendered = rendered_.load(std::memory_order_relaxed);
    int best = -1;
    for (int i = 0; i < kMarks; ++i) {
        const Point& p = points_[i];
        if (!p.kept || p.shape != shape_ || p.out < frame || p.out >= rendered) continue;
        if (best < 0 || p.out < points_[best].out) best = i;
    }
    if (best < 0) return rendered;
    // A window that has moved back since holds the point's frames only within kBehind.
    for (BufferCore* b : voices_) {
        const unsigned char* then = b->marks.bus[best];
        if (!FieldOf<bool>(then, offsetof(Bus, inUse))) continue;
        const uint32_t moved = b->bus.moved - FieldOf<uint32_t>(then, offsetof(Bus, moved));
        if (FieldOf<uint32_t>(then, offsetof(Bus, centre)) < moved + kMaxTapsBefore)
            return rendered;
    }
    // Every voice has the fields it had there, windows and all: what it summed since lies past
    // the bus's `filled` there, and is summed again.
    for (BufferCore* b : voices_) {
        Bus& bus = b->bus;
        const uint32_t movedNow = bus.moved;
        std::memcpy(static_cast<void*>(&bus), b->marks.bus[best], sizeof(b->marks.bus[best]));
        const uint32_t moved = movedNow - bus.moved;
        bus.centre -= moved;
        bus.filled -= moved;
        bus.moved = movedNow;
        bus.retaken = moved;
    }
    const Point& p = points_[best];
    for (BufferCore* b : voices_) {
        Voice& v = b->voice;
        std::memcpy(static_cast<void*>(&v), b->marks.voice[best], sizeof(b->marks.voice[best]));
        // Where it leaves its bus is an index of the window, which may have moved since.
        if (v.until != 0 && v.bus != nullptr) v.until -= v.bus->retaken;
        // The host's cursor counts from the point, as it did when the point was rendered.
        std::lock_guard<std::mutex> guard(b->mutex);
        if (v.active && v.counting) {
            b->control.consumedFrame = v.centre;
            b->control.consumedAtOut = p.out;
            b->control.consumedFrequency = v.frequency;
        }
    }
    soundEnd_.store(p.soundEnd, std::memory_order_release);
    rendered_.store(p.out, std::memory_order_release);
    // The points after it are of frames that are rendered again, perhaps otherwise.
    Reshape();
    return p.out;
}

void Mixer::Render(float* out, uint32_t frames) {
    // The thread that renders may have the FP environment of the host thread that started it,
    // with exceptions unmasked (Pascal hosts run so): a NaN or a huge sample must not trap here.
    fenv_t hostEnvironment;
    feholdexcept(&hostEnvironment);
    RenderMasked(out, frames);
    fesetenv(&hostEnvironment);
}

void Mixer::RenderMasked(float* out, uint32_t frames) {
    std::memset(out, 0, sizeof(float) * kDeviceChannels * frames);
    // Under the voices' lock: a stream that takes over may render while the old one still does.
    std::lock_guard<std::mutex> guard(voicesMutex_);
    const uint64_t outStart = rendered_.load(std::memory_order_relaxed);
    // Before the host's calls are applied, so that they are applied again from here.
    Mark(outStart, false);
    for (BufferCore* buffer : voices_) Apply(buffer, frames, outStart);
    bool sounding = false;
    // A point to render again from at every chunk; the chunks add up the same way.
    const uint32_t chunk = fineMarks_.load(std::memory_order_relaxed) ? kMarkFrames : kChunk;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(chunk, frames - done);
        if (done != 0) Mark(outStart + done, sounding);
        sounding |= MixChunk(out + size_t{2} * done, n, outStart + done);
        done += n;
    }
    for (BufferCore* buffer : voices_) Report(buffer, frames, outStart);
    if (sounding) soundEnd_.store(outStart + frames, std::memory_order_release);
    idle_.store(!sounding, std::memory_order_release);
    rendered_.store(outStart + frames, std::memory_order_release);
}

namespace {

void Unlink(Bus* bus, BufferCore* buffer) {
    for (BufferCore** at = &bus->voices; *at != nullptr; at = &(*at)->voice.next) {
        if (*at == buffer) {
            *at = buffer->voice.next;
            break;
        }
    }
    buffer->voice.next = nullptr;
}

void Link(Bus* bus, BufferCore* buffer) {
    buffer->voice.next = bus->voices;
    bus->voices = buffer;
    buffer->voice.bus = bus;
}

// The first index of a bus's window that a voice's share can be in.
uint32_t WindowStart(const Bus& bus) {
    return bus.centre - kMaxTapsBefore;
}

}  // namespace

void Mixer::Leave(BufferCore* buffer) {
    Voice& v = buffer->voice;
    Bus* bus = v.bus;
    Reshape();
    v.active = false;
    v.bus = nullptr;
    if (bus == nullptr) return;
    Unlink(bus, buffer);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = WindowStart(*bus); i < bus->filled; ++i) bus->hist[c][i] -= v.mine[c][i];
    if (bus->voices == nullptr) bus->inUse = false;
}

Bus* Mixer::FreeBus() {
    // Every bus in use has a voice of its own, so one is free whenever a voice needs it.
    for (BufferCore* b : voices_)
        if (!b->bus.inUse) return &b->bus;
    return nullptr;
}

Bus* Mixer::BusFor(uint32_t frequency) {
    // In step: a voice that starts now has its first frame at the centre, as on a bus of its own.
    for (BufferCore* b : voices_)
        if (b->bus.inUse && b->bus.frequency == frequency && b->bus.phase == 0) return &b->bus;
    Bus* bus = FreeBus();
    if (bus == nullptr) return nullptr;
    bus->inUse = true;
    bus->frequency = frequency;
    bus->phase = 0;
    bus->centre = kMaxTapsBefore;
    bus->filled = bus->centre;
    bus->voices = nullptr;
    // Nothing before the start is heard: the window opens on silence.
    for (int c = 0; c < 2; ++c) std::memset(bus->hist[c], 0, sizeof(float) * bus->centre);
    return bus;
}

void Mixer::Retune(BufferCore* buffer, uint32_t frequency) {
    Voice& v = buffer->voice;
    Bus* bus = v.bus;
    Reshape();
    if (bus->voices == buffer && v.next == nullptr) {
        bus->frequency = frequency;
        return;
    }
    // It shares its bus: it goes to one of its own with its share of the window, in step.
    Bus* own = FreeBus();
    if (own == nullptr) return;  // it keeps the bus's rate until one is free
    own->inUse = true;
    own->frequency = frequency;
    own->phase = bus->phase;
    own->centre = bus->centre;
    own->filled = bus->filled;
    own->voices = nullptr;
    for (int c = 0; c < 2; ++c) {
        for (uint32_t i = WindowStart(*bus); i < bus->filled; ++i) {
            own->hist[c][i] = v.mine[c][i];
            bus->hist[c][i] -= v.mine[c][i];
        }
    }
    Unlink(bus, buffer);
    Link(own, buffer);
}

void Mixer::Apply(BufferCore* b, uint32_t frames, uint64_t outStart) {
    Voice& v = b->voice;
    VoiceControl& c = b->control;
    std::lock_guard<std::mutex> guard(b->mutex);
    v.ended = false;
    if (c.gen != v.appliedGen) {
        v.appliedGen = c.gen;
        if (c.playing && b->frames != 0) {
            // A restart: what it was playing goes at once.
            Reshape();
            if (v.active) Leave(b);
            Bus* bus = BusFor(c.frequency);
            if (bus != nullptr) {
                v.active = true;
                v.counting = true;
                v.looping = c.looping;
                v.drained = false;
                v.centre = std::min(c.positionBytes / b->blockAlign, b->frames - 1);
                v.fetch = v.centre;
                v.fadeLeft = v.fadeFrames = 0;
                v.gainLeft = v.targetLeft = c.gainLeft;
                v.gainRight = v.targetRight = c.gainRight;
                v.glideLeft = 0;
                v.until = 0;
                for (int k = 0; k < 2; ++k) std::memset(v.mine[k], 0, sizeof(float) * bus->filled);
                Link(bus, b);
                // The frames of the window ahead of the centre that the bus has summed already.
                SumVoice(v, *b, *bus, bus->centre, bus->filled);
            }
            c.segmentStartOut = outStart;
            c.consumedFrame = std::min(c.positionBytes / b->blockAlign, b->frames - 1);
            c.consumedAtOut = outStart;
            c.consumedFrequency = c.frequency;
        } else if (v.active && v.counting) {
            // Stop fades out over 1 ms rather than cut mid-wave (a click).
            v.counting = false;
            v.fadeFrames = v.fadeLeft = std::max(1u, (v.bus->frequency + 999) / 1000);
        }
    }
    v.mixing = v.active;
    if (!v.active) return;
    v.renderGen = c.gen;
    v.frequency = c.frequency;
    if (v.counting) {
        v.looping = c.looping;
        if (c.frequency != v.bus->frequency) Retune(b, c.frequency);
    }
    // A change of volume or pan glides over the frames that the period sums.
    if (c.gainLeft != v.targetLeft || c.gainRight != v.targetRight) {
        v.targetLeft = c.gainLeft;
        v.targetRight = c.gainRight;
        v.glideLeft = std::max<uint32_t>(
            1, static_cast<uint32_t>(uint64_t{frames} * v.bus->frequency / kDeviceRate));
    }
}

namespace {

// The window index after which a voice leaves its bus, and what it left there with it, as
// though it had a bus of its own that fell silent: after a one-shot's end or a stop's fade, and
// the tail. Never while it loops or fades.
uint32_t LeavesAt(const Voice& v, const Bus& bus, const BufferCore& b, uint32_t tail) {
    if (v.until != 0) return v.until;
    if (v.counting && !v.looping) return bus.centre + (b.frames - v.centre) + tail;
    return ~0u;
}

}  // namespace

bool Mixer::MixChunk(float* out, uint32_t frames, uint64_t outStart) {
    bool sounded = false;
    for (BufferCore* owner : voices_) {
        Bus* bus = &owner->bus;
        if (!bus->inUse) continue;
        sounded = true;
        const uint32_t frequency = bus->frequency;
        const KernelBank bank = KernelsFor(frequency, kDeviceRate, bus->phase);
        const uint32_t tail = TailFrames(frequency, bank.taps);
        const uint32_t moves = static_cast<uint32_t>(
            (uint64_t{bus->phase} + uint64_t{frames} * frequency) / kDeviceRate);
        if (bus->centre + moves + bank.taps / 2 + 1 > kHistory) {
            // The window moves back to the start of the history, each voice's share with it,
            // and the frames of kBehind before its reach.
            const uint32_t shift = WindowStart(*bus) - std::min(WindowStart(*bus), kBehind);
            const uint32_t keep = bus->filled - shift;
            for (int c = 0; c < 2; ++c) {
                std::memmove(bus->hist[c], bus->hist[c] + shift, sizeof(float) * keep);
                for (BufferCore* b = bus->voices; b != nullptr; b = b->voice.next)
                    std::memmove(b->voice.mine[c], b->voice.mine[c] + shift, sizeof(float) * keep);
            }
            bus->centre -= shift;
            bus->filled -= shift;
            bus->moved += shift;
            for (BufferCore* b = bus->voices; b != nullptr; b = b->voice.next)
                if (b->voice.until != 0) b->voice.until -= shift;
        }
        const uint32_t need = bus->centre + moves + bank.taps / 2 + 1;
        if (need > bus->filled) {
            for (int c = 0; c < 2; ++c)
                std::memset(bus->hist[c] + bus->filled, 0, sizeof(float) * (need - bus->filled));
            for (BufferCore* b = bus->voices; b != nullptr; b = b->voice.next) {
                Voice& v = b->voice;
                SumVoice(v, *b, *bus, bus->filled, need);
                if (v.fadeFrames != 0 && v.fadeLeft == 0 && v.until == 0)
                    v.until = v.fadeEnd + tail;
            }
            bus->filled = need;
        }
        // Resampled up to the next voice that leaves, which then takes its share away.
        for (uint32_t done = 0; done < frames && bus->inUse;) {
            uint32_t stopAt = ~0u;
            for (BufferCore* b = bus->voices; b != nullptr; b = b->voice.next)
                stopAt = std::min(stopAt, LeavesAt(b->voice, *bus, *b, tail));
            const uint32_t phase = bus->phase;
            const uint32_t centre = bus->centre;
            const uint64_t at = outStart + done;
            done += ResampleBus(*bus, bank, out + size_t{2} * done, frames - done, stopAt);
            const uint32_t moved = bus->centre - centre;
            for (BufferCore *b = bus->voices, *next; b != nullptr; b = next) {
                Voice& v = b->voice;
                next = v.next;
                if (v.counting && v.looping) {
                    v.centre = static_cast<uint32_t>((uint64_t{v.centre} + moved) % b->frames);
                } else if (v.counting) {
                    const uint32_t left = b->frames - v.centre;
                    if (moved < left) {
                        v.centre += moved;
                    } else {
                        // Heard to its end: the output frame whose step took the centre past
                        // the last frame.
                        v.ended = true;
                        Reshape();
                        v.endOut =
                            at + (uint64_t{left} * kDeviceRate - phase + frequency - 1) / frequency;
                        v.counting = false;
                        v.until = centre + left + tail;
                    }
                }
                if (v.until != 0 && bus->centre >= v.until) Leave(b);
            }
        }
    }
    return sounded;
}

void Mixer::Report(BufferCore* b, uint32_t frames, uint64_t outStart) {
    Voice& v = b->voice;
    if (!v.mixing) return;
    v.mixing = false;
    VoiceControl& c = b->control;
    std::lock_guard<std::mutex> guard(b->mutex);
    if (c.gen != v.renderGen) return;  // the host moved or stopped it meanwhile: its state wins
    if (v.ended) {
        c.playing = false;
        c.ended = true;
        c.endOut = v.endOut;
        c.positionBytes = 0;
        c.consumedFrame = b->frames;
    } else if (v.counting) {
        c.consumedFrame = v.centre;
    }
    c.consumedAtOut = outStart + frames;
    c.consumedFrequency = v.frequency;
}

}  // namespace tavi::output
