// The choice of output driver (TAVI_AUDIO), and the drivers paced by the monotonic clock:
// `null`, which plays nothing, and `capture:PATH`, which writes what was mixed to a WAV file.
#include "platform/posix/output/driver.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/win32/clock.h"
#include "platform/posix/win32/no_destructor.h"
#include "platform/posix/win32/unload.h"
#include "platform/posix/output/guid.h"
#include "platform/posix/output/mixer.h"
#include "platform/posix/testing/controls.h"

namespace tavi::output {
namespace {

constexpr uint32_t kPeriodFrames = kDeviceRate / 100;  // 10 ms
constexpr uint64_t kPeriodNs = 10000000u;
// Further behind than this (a suspended machine, a stopped debugger), the clock starts afresh
// instead of rendering the backlog at once.
constexpr uint64_t kMaxLateNs = 200000000u;

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RIFF WAVE, 32-bit IEEE float, 48000 Hz stereo: fmt (18 bytes), fact, then data.
constexpr size_t kWavHeaderBytes = 12 + 8 + 18 + 8 + 4 + 8;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - kWavHeaderBytes;
constexpr uint16_t kIeeeFloatTag = 3;

void WavHeader(uint8_t* h, uint32_t frames) {
    const uint32_t dataBytes = frames * 8u;
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, static_cast<uint32_t>(kWavHeaderBytes - 8 + dataBytes));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, 18);
    PutLe16(h + 20, kIeeeFloatTag);
    PutLe16(h + 22, kDeviceChannels);
    PutLe32(h + 24, kDeviceRate);
    PutLe32(h + 28, kDeviceRate * 8u);
    PutLe16(h + 32, 8);
    PutLe16(h + 34, 32);
    PutLe16(h + 36, 0);
    std::memcpy(h + 38, "fact", 4);
    PutLe32(h + 42, 4);
    PutLe32(h + 46, frames);
    std::memcpy(h + 50, "data", 4);
    PutLe32(h + 54, dataBytes);
}

// Renders a 10 ms period at each absolute deadline, so that rounding never adds up to drift.
class ClockedStream final : public Stream {
  public:
    ClockedStream(Mixer* mixer, FILE* capture) : mixer_(mixer), capture_(capture) {}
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
        // The output's thread takes no signals of the host's.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int32_t fault = 0;
        int rc = tavi::testing::FaultHit("pthread_create", &fault)
                     ? EAGAIN
                     : pthread_create(&thread_, nullptr, &ClockedStream::Run, this);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return rc == 0;
    }

    uint64_t Heard() override {
        uint64_t now = clock::MonotonicNs();
        uint64_t base = base_.load(std::memory_order_acquire);
        uint64_t offset = startFrame_.load(std::memory_order_acquire);
        if (now <= base) return offset;
        return offset + (now - base) * kDeviceRate / 1000000000u;
    }

    void Close() override {
        stop_.store(true, std::memory_order_release);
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
        while (!stop_.load(std::memory_order_acquire)) {
            mixer_->Render(block_, kPeriodFrames);
            Write(kPeriodFrames);
            ++period;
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

    void Write(uint32_t frames) {
        if (capture_ == nullptr) return;
        if ((framesWritten_ + frames) * 8u > kMaxDataBytes) return;  // a WAV file ends at 4 GiB
        if (std::fwrite(block_, sizeof(float) * kDeviceChannels, frames, capture_) == frames)
            framesWritten_ += frames;
    }

    Mixer* mixer_;
    FILE* capture_;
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

std::mutex keptMutex;
std::vector<Driver*>& KeptDrivers() {
    static platform::NoDestructor<std::vector<Driver*>> kept;
    return kept.get();
}

Driver* Choose(const char* setting) {
    std::string choice = setting == nullptr ? "auto" : setting;
    if (choice.rfind("capture:", 0) == 0 && choice.size() > 8) {
        // Kept until the library unloads: device objects hold on to their driver.
        Driver* capture = new (std::nothrow) ClockedDriver("capture", choice.substr(8));
        if (capture == nullptr) return NullDriver();
        std::lock_guard<std::mutex> guard(keptMutex);
        KeptDrivers().push_back(capture);
        return capture;
    }
    if (choice == "pulse") {
        if (Driver* pulse = PulseDriver()) return pulse;
    } else if (choice == "alsa") {
        if (Driver* alsa = AlsaDriver()) return alsa;
    } else if (choice == "auto" || choice.empty()) {
        if (Driver* pulse = PulseDriver()) return pulse;
        if (Driver* alsa = AlsaDriver()) return alsa;
    }
    // `null`, an unknown name, or a real output that is not there: never an error for the host.
    return NullDriver();
}

}  // namespace

Stream* OpenClockedStream(Mixer* mixer, const char* capturePath) {
    FILE* capture = nullptr;
    if (capturePath != nullptr && capturePath[0] != '\0') capture = std::fopen(capturePath, "wb");
    ClockedStream* stream = new (std::nothrow) ClockedStream(mixer, capture);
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

// A test's choice in place of TAVI_AUDIO. Drivers live as long as the process: device objects
// keep pointers to theirs.
std::atomic<Driver*> overrideDriver{nullptr};

Driver* EnvironmentDriver() {
    if (Driver* chosen = overrideDriver.load(std::memory_order_acquire)) return chosen;
    static Driver* chosen = Choose(std::getenv("TAVI_AUDIO"));
    return chosen;
}

void UseAudioDriver(const char* setting) {
    overrideDriver.store(setting == nullptr ? nullptr : Choose(setting), std::memory_order_release);
}

void ReleaseDrivers() {
    // A late call at process exit finds the null output, which lives in static storage.
    overrideDriver.store(NullDriver(), std::memory_order_release);
    ReleasePulseDriver();
    ReleaseAlsaDriver();
    std::lock_guard<std::mutex> guard(keptMutex);
    for (Driver* driver : KeptDrivers()) delete driver;
    std::vector<Driver*>().swap(KeptDrivers());
}

}  // namespace tavi::output

namespace tavi::testing {
void UseAudioDriver(const char* setting) {
    output::UseAudioDriver(setting);
}
}  // namespace tavi::testing
