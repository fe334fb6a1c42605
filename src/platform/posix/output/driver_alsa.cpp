// ALSA output for machines without a sound server: libasound, loaded at run time. A PCM of the
// null plugin is no device (it is not paced). ALSA's messages never reach the host's stderr.
#include "platform/posix/output/driver.h"

#if __has_include(<alsa/asoundlib.h>)
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <alsa/asoundlib.h>
}

#include "platform/posix/win32/clock.h"
#include "platform/posix/output/guid.h"
#include "platform/posix/output/mixer.h"

namespace tavi::output {
namespace {

struct AlsaApi {
// clang-format off
#define TAVI_ALSA_CALLS(X) \
    X(snd_pcm_open) \
    X(snd_pcm_close) \
    X(snd_pcm_type) \
    X(snd_pcm_set_params) \
    X(snd_pcm_writei) \
    X(snd_pcm_recover) \
    X(snd_pcm_delay) \
    X(snd_pcm_drop) \
    X(snd_pcm_nonblock) \
    X(snd_pcm_state) \
    X(snd_device_name_hint) \
    X(snd_device_name_get_hint) \
    X(snd_device_name_free_hint) \
    X(snd_lib_error_set_handler)
// clang-format on
#define TAVI_ALSA_FIELD(name) decltype(&::name) name = nullptr;
    TAVI_ALSA_CALLS(TAVI_ALSA_FIELD)
#undef TAVI_ALSA_FIELD
    // Newer libraries only: a handler for the calling thread alone.
    snd_local_error_handler_t (*snd_lib_error_set_local)(snd_local_error_handler_t) = nullptr;

    bool Load() {
        void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
#define TAVI_ALSA_LOAD(name)                                       \
    name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    if (name == nullptr) {                                         \
        dlclose(lib);                                              \
        return false;                                              \
    }
        TAVI_ALSA_CALLS(TAVI_ALSA_LOAD)
#undef TAVI_ALSA_LOAD
        snd_lib_error_set_local = reinterpret_cast<decltype(snd_lib_error_set_local)>(
            dlsym(lib, "snd_lib_error_set_local"));
        if (snd_lib_error_set_local == nullptr) {
            // An old library has only the process-wide handler; silence it, as no host that
            // uses ALSA itself would load us for output anyway.
            snd_lib_error_set_handler(&QuietGlobal);
            quietedGlobal_ = true;
        }
        lib_ = lib;
        return true;
    }

    // The process-wide handler must not point into this library once it is unloaded.
    void Unload() {
        if (lib_ == nullptr) return;
        if (quietedGlobal_) snd_lib_error_set_handler(nullptr);
        dlclose(lib_);
        lib_ = nullptr;
        quietedGlobal_ = false;
    }

    static void QuietGlobal(const char*, int, const char*, int, const char*, ...) {}

  private:
    void* lib_ = nullptr;
    bool quietedGlobal_ = false;
};

AlsaApi alsa;

void QuietLocal(const char*, int, const char*, int, const char*, va_list) {}

// Keeps ALSA's messages to itself while our calls run on this thread.
class Quiet {
  public:
    Quiet() {
        if (alsa.snd_lib_error_set_local != nullptr)
            old_ = alsa.snd_lib_error_set_local(&QuietLocal);
    }
    ~Quiet() {
        if (alsa.snd_lib_error_set_local != nullptr) alsa.snd_lib_error_set_local(old_);
    }

  private:
    snd_local_error_handler_t old_ = nullptr;
};

constexpr uint32_t kPeriodFrames = kDeviceRate / 100;
constexpr unsigned kLatencyUs = 40000;
constexpr uint64_t kMaxExtrapolationNs = 50000000u;

// Opens a real playback PCM: not the null plugin, which takes samples as fast as they come.
snd_pcm_t* OpenReal(const char* name) {
    Quiet quiet;
    snd_pcm_t* pcm = nullptr;
    // Not waiting for a device that another program holds; writes block, once it is open.
    if (alsa.snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    if (alsa.snd_pcm_type(pcm) == SND_PCM_TYPE_NULL || alsa.snd_pcm_nonblock(pcm, 0) < 0) {
        alsa.snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaStream final : public Stream {
  public:
    AlsaStream(snd_pcm_t* pcm, Mixer* mixer, bool floats)
        : pcm_(pcm), mixer_(mixer), floats_(floats) {}

    bool Start() {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int rc = pthread_create(&thread_, nullptr, &AlsaStream::Run, this);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return rc == 0;
    }

    uint64_t Heard() override {
        uint64_t frames = heardFrames_.load(std::memory_order_acquire);
        uint64_t at = heardAtNs_.load(std::memory_order_acquire);
        if (at == 0) return frames;
        uint64_t now = clock::MonotonicNs();
        uint64_t ahead = std::min(now > at ? now - at : 0, kMaxExtrapolationNs);
        return frames + ahead * kDeviceRate / 1000000000u;
    }

    void Close() override {
        stop_.store(true, std::memory_order_release);
        pthread_join(thread_, nullptr);
        Quiet quiet;
        alsa.snd_pcm_drop(pcm_);
        alsa.snd_pcm_close(pcm_);
    }

  private:
    static void* Run(void* self) {
        static_cast<AlsaStream*>(self)->Loop();
        return nullptr;
    }

    void Loop() {
        Quiet quiet;
        uint64_t written = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            mixer_->Render(block_, kPeriodFrames);
            const void* data = block_;
            if (!floats_) {
                for (uint32_t i = 0; i < kPeriodFrames * kDeviceChannels; ++i) {
                    float v = std::clamp(block_[i], -1.0f, 1.0f) * 32767.0f;
                    shorts_[i] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
                }
                data = shorts_;
            }
            uint32_t left = kPeriodFrames;
            const uint8_t* at = static_cast<const uint8_t*>(data);
            const size_t frameBytes = (floats_ ? sizeof(float) : sizeof(int16_t)) * kDeviceChannels;
            int failures = 0;
            while (left > 0 && !stop_.load(std::memory_order_acquire)) {
                snd_pcm_sframes_t n = alsa.snd_pcm_writei(pcm_, at, left);
                if (n < 0) {
                    // An underrun or a suspend: recover and go on; a device that keeps failing
                    // is paced by a sleep so that the thread never spins.
                    if (alsa.snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || ++failures > 3) {
                        timespec pause{0, 10000000};
                        nanosleep(&pause, nullptr);
                        break;
                    }
                    continue;
                }
                left -= static_cast<uint32_t>(n);
                at += static_cast<size_t>(n) * frameBytes;
                written += static_cast<uint64_t>(n);
            }
            // Until the device runs nothing is heard, whatever the delay says.
            snd_pcm_sframes_t delay = 0;
            if (alsa.snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) {
                heardAtNs_.store(0, std::memory_order_release);
            } else if (alsa.snd_pcm_delay(pcm_, &delay) == 0 && delay >= 0) {
                uint64_t d = static_cast<uint64_t>(delay);
                heardFrames_.store(written > d ? written - d : 0, std::memory_order_release);
                heardAtNs_.store(clock::MonotonicNs(), std::memory_order_release);
            }
        }
    }

    snd_pcm_t* pcm_;
    Mixer* mixer_;
    bool floats_;
    pthread_t thread_{};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> heardFrames_{0};
    std::atomic<uint64_t> heardAtNs_{0};
    float block_[kPeriodFrames * kDeviceChannels] = {};
    int16_t shorts_[kPeriodFrames * kDeviceChannels] = {};
};

class AlsaOutput final : public Driver {
  public:
    const char* Name() const override { return "alsa"; }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        DeviceEntry entry;
        entry.id = "";
        entry.description = "Primary Sound Driver";
        entry.hasGuid = false;
        devices->push_back(entry);
        Quiet quiet;
        void** hints = nullptr;
        if (alsa.snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return S_OK;
        for (void** hint = hints; *hint != nullptr; ++hint) {
            char* name = alsa.snd_device_name_get_hint(*hint, "NAME");
            char* description = alsa.snd_device_name_get_hint(*hint, "DESC");
            char* direction = alsa.snd_device_name_get_hint(*hint, "IOID");
            const bool output = direction == nullptr || std::strcmp(direction, "Output") == 0;
            if (name != nullptr && output && std::strcmp(name, "null") != 0 &&
                std::strcmp(name, "default") != 0) {
                DeviceEntry device;
                device.id = name;
                device.description = description != nullptr ? description : name;
                std::replace(device.description.begin(), device.description.end(), '\n', ' ');
                device.module = name;
                device.guid = NameGuid(name);
                devices->push_back(device);
            }
            std::free(name);
            std::free(description);
            std::free(direction);
        }
        alsa.snd_device_name_free_hint(hints);
        return S_OK;
    }

    Stream* Open(const DeviceEntry& device, Mixer* mixer) override {
        snd_pcm_t* pcm = OpenReal(device.id.empty() ? "default" : device.id.c_str());
        if (pcm == nullptr) return nullptr;
        bool floats = true;
        {
            Quiet quiet;
            if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                        kDeviceChannels, kDeviceRate, 1, kLatencyUs) < 0) {
                floats = false;
                if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE,
                                            SND_PCM_ACCESS_RW_INTERLEAVED, kDeviceChannels,
                                            kDeviceRate, 1, kLatencyUs) < 0) {
                    alsa.snd_pcm_close(pcm);
                    return nullptr;
                }
            }
        }
        AlsaStream* stream = new (std::nothrow) AlsaStream(pcm, mixer, floats);
        if (stream == nullptr || !stream->Start()) {
            delete stream;
            Quiet quiet;
            alsa.snd_pcm_close(pcm);
            return nullptr;
        }
        return stream;
    }
};

AlsaOutput* Probe() {
    if (!alsa.Load()) return nullptr;
    snd_pcm_t* pcm = OpenReal("default");
    if (pcm == nullptr) return nullptr;
    {
        Quiet quiet;
        alsa.snd_pcm_close(pcm);
    }
    return new (std::nothrow) AlsaOutput;
}

std::mutex probeMutex;
AlsaOutput* probed = nullptr;
bool probeTried = false;

}  // namespace

// Chosen only when the default PCM opens on a real device.
Driver* AlsaDriver() {
    std::lock_guard<std::mutex> guard(probeMutex);
    if (!probeTried) {
        probeTried = true;
        probed = Probe();
    }
    return probed;
}

void ReleaseAlsaDriver() {
    std::lock_guard<std::mutex> guard(probeMutex);
    delete probed;
    probed = nullptr;
    alsa.Unload();
}

}  // namespace tavi::output

#else

namespace tavi::output {
Driver* AlsaDriver() {
    return nullptr;
}
void ReleaseAlsaDriver() {}
}  // namespace tavi::output

#endif
