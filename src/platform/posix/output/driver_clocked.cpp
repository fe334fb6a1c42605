// The outputs paced by the monotonic clock: `null`, which plays nothing, and `capture:PATH`,
// which writes what was mixed to a WAV file.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/thread.h"
#include "platform/posix/base/wave_header.h"
#include "platform/posix/output/driver.h"
#include "platform/posix/output/guid.h"
#include "platform/posix/output/mixer.h"
#include "platform/riff_bytes.h"

namespace tavi::output {
namespace {

constexpr uint32_t kPeriodFrames = kDeviceRate / 100;  // 10 ms
constexpr uint64_t kPeriodNs = 10000000u;
// Further behind than this (a suspended machine, a stopped debugger), the clock starts afresh
// instead of rendering the backlog at once.
constexpr uint64_t kMaxLateNs = 200000000u;

// RIFF WAVE, 32-bit IEEE float, 48000 Hz stereo: fmt (18 bytes), fact, then data.
constexpr size_t kFormatBytes = 18;
constexpr size_t kWavHeaderBytes = 12 + 8 + kFormatBytes + 8 + 4 + 8;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - kWavHeaderBytes;
constexpr uint16_t kIeeeFloatTag = 3;
constexpr uint16_t kFrameBytes = kDeviceChannels * 4;

void WavHeader(uint8_t* h, uint32_t frames) {
    uint8_t format[kFormatBytes] = {};
    PutLe16(format, kIeeeFloatTag);
    PutLe16(format + 2, kDeviceChannels);
    PutLe32(format + 4, kDeviceRate);
    PutLe32(format + 8, kDeviceRate * kFrameBytes);
    PutLe16(format + 12, kFrameBytes);
    PutLe16(format + 14, 32);
    platform::PutWaveHeader(h, format, kFormatBytes, uint64_t{frames} * kFrameBytes);
}

// Renders a 10 ms period at each absolute deadline, so that rounding never adds up to drift.
// While nothing sounds it sleeps until a Play wakes it; the periods slept through pass unmixed
// (a capture gets their silence), so that the clock and the mixer's frames stay in step.
class ClockedStream final : public Stream {
  public:
    ClockedStream(Mixer* mixer, FILE* capture, bool standIn)
        : mixer_(mixer), capture_(capture), standIn_(standIn) {}
    ~ClockedStream() override {
        if (capture_ != nullptr) std::fclose(capture_);
    }

    bool Start() {
        uint8_t header[kWavHeaderBytes];
        if (capture_ != nullptr) {
            WavHeader(header, 0);
            if (std::fwrite(header, 1, sizeof(header), capture_) != sizeof(header)) {
                std::fclose(capture_);
                capture_ = nullptr;
            }
        }
        startFrame_.store(mixer_->Rendered(), std::memory_order_relaxed);
        base_.store(clock::MonotonicNs(), std::memory_order_release);
        return platform::StartThread(&thread_, &ClockedStream::Run, this);
    }

    uint64_t Heard() override {
        uint64_t now = clock::MonotonicNs();
        uint64_t base = base_.load(std::memory_order_acquire);
        uint64_t offset = startFrame_.load(std::memory_order_acquire);
        if (now <= base) return offset;
        return offset + (now - base) * kDeviceRate / 1000000000u;
    }

    bool Alive() override { return !standIn_; }

    void Close() override {
        stop_.store(true, std::memory_order_release);
        mixer_->Wake();
        pthread_join(thread_, nullptr);
        if (capture_ != nullptr) {
            uint8_t header[kWavHeaderBytes];
            WavHeader(header, static_cast<uint32_t>(framesWritten_));
            if (std::fseek(capture_, 0, SEEK_SET) == 0)
                std::fwrite(header, 1, sizeof(header), capture_);
            std::fclose(capture_);
            capture_ = nullptr;
        }
    }

  private:
    static void* Run(void* self) {
        static_cast<ClockedStream*>(self)->Loop();
        return nullptr;
    }

    void Loop() {
        // Each period is rendered at its own start: what the host changes is in the output
        // within one period (10 ms), never later.
        uint64_t period = 0;
        for (;;) {
            // The ticket is taken before the stop is looked at: a Close that sets the stop
            // after this look wakes a ticket already taken, so no wait below misses it.
            const uint64_t ticket = mixer_->WorkTicket();
            if (stop_.load(std::memory_order_acquire)) break;
            mixer_->Render(block_, kPeriodFrames);
            Write(block_, kPeriodFrames);
            ++period;
            if (mixer_->Idle()) {
                mixer_->WaitForWork(ticket);
                // A capture holds the silence up to the Close, as when every period was mixed.
                SkipTo(&period);
                if (stop_.load(std::memory_order_acquire)) break;
                continue;  // the period now under way is rendered at once
            }
            uint64_t base = base_.load(std::memory_order_relaxed);
            uint64_t deadline = base + period * kPeriodNs;
            uint64_t now = clock::MonotonicNs();
            if (now > deadline + kMaxLateNs) {
                // The clock starts afresh where the rendering has got to.
                base_.store(now - period * kPeriodNs, std::memory_order_release);
                continue;
            }
            timespec at;
            at.tv_sec = static_cast<time_t>(deadline / 1000000000u);
            at.tv_nsec = static_cast<long>(deadline % 1000000000u);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
    }

    // After a sleep: the periods that have begun meanwhile pass as silence.
    void SkipTo(uint64_t* period) {
        const uint64_t elapsed = clock::MonotonicNs() - base_.load(std::memory_order_relaxed);
        const uint64_t due = elapsed / kPeriodNs;
        if (due <= *period) return;
        mixer_->Skip((due - *period) * kPeriodFrames);
        static const float kSilence[kPeriodFrames * kDeviceChannels] = {};
        if (capture_ != nullptr) {
            for (uint64_t p = *period; p < due; ++p) Write(kSilence, kPeriodFrames);
        }
        *period = due;
    }

    void Write(const float* frames, uint32_t count) {
        if (capture_ == nullptr) return;
        if ((framesWritten_ + count) * kFrameBytes > kMaxDataBytes)
            return;  // a WAV file ends at 4 GiB
        if (std::fwrite(frames, sizeof(float) * kDeviceChannels, count, capture_) == count)
            framesWritten_ += count;
    }

    Mixer* mixer_;
    FILE* capture_;
    const bool standIn_;
    pthread_t thread_{};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> base_{0};
    std::atomic<uint64_t> startFrame_{0};
    uint64_t framesWritten_ = 0;
    float block_[kPeriodFrames * kDeviceChannels] = {};
};

class ClockedDriver final : public Driver {
  public:
    ClockedDriver(const char* name, std::string capturePath)
        : name_(name), capturePath_(std::move(capturePath)) {}

    const char* Name() const override { return name_; }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        const bool capture = !capturePath_.empty();
        DeviceEntry entry;
        entry.id = "";
        entry.description = "Primary Sound Driver";
        entry.hasGuid = false;
        devices->push_back(entry);
        entry.id = capture ? "capture" : "null";
        entry.description = capture ? "Capture to " + capturePath_ : "Null output (plays nothing)";
        entry.module = capture ? "capture" : "null";
        entry.hasGuid = true;
        entry.guid = NameGuid(entry.id.c_str());
        devices->push_back(entry);
        return S_OK;
    }

    Stream* Open(const DeviceEntry&, Mixer* mixer) override {
        return OpenClockedStream(mixer, capturePath_.c_str());
    }

  private:
    const char* name_;
    std::string capturePath_;
};

}  // namespace

Stream* OpenClockedStream(Mixer* mixer, const char* capturePath, bool standIn) {
    FILE* capture = nullptr;
    if (capturePath != nullptr && capturePath[0] != '\0') capture = std::fopen(capturePath, "wb");
    ClockedStream* stream = new (std::nothrow) ClockedStream(mixer, capture, standIn);
    if (stream == nullptr) {
        if (capture != nullptr) std::fclose(capture);
        return nullptr;
    }
    if (!stream->Start()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

Driver* NullDriver() {
    static platform::NoDestructor<ClockedDriver> driver("null", std::string());
    return &driver.get();
}

Driver* NewCaptureDriver(const std::string& path) {
    return new (std::nothrow) ClockedDriver("capture", path);
}

}  // namespace tavi::output
