// ALSA output for machines without a sound server: libasound, loaded at run time. The devices
// are the PCMs a user chooses between: `default` (what ~/.asoundrc, PipeWire's ALSA plugin or
// the system configures) first, then one per card; never the plugins that only convert. A PCM
// of the null plugin is no device; one that takes samples faster than real time (a file
// plugin over null) is paced by the clock. A PCM that fails for good (its server died) is
// opened again in the background while the clock keeps the cursor. ALSA's messages never
// reach the host's stderr.
#include "platform/posix/output/driver.h"

#if __has_include(<alsa/asoundlib.h>)
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <alsa/asoundlib.h>
}

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/thread.h"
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
    X(snd_pcm_rewindable) \
    X(snd_pcm_rewind) \
    X(snd_pcm_forward) \
    X(snd_device_name_hint) \
    X(snd_device_name_get_hint) \
    X(snd_device_name_free_hint) \
    X(snd_strerror) \
    X(snd_lib_error_set_handler) \
    X(snd_config_update_free_global)
// clang-format on
#define TAVI_ALSA_FIELD(name) decltype(&::name) name = nullptr;
    TAVI_ALSA_CALLS(TAVI_ALSA_FIELD)
#undef TAVI_ALSA_FIELD
    // Newer libraries only: a handler for the calling thread alone.
    snd_local_error_handler_t (*snd_lib_error_set_local)(snd_local_error_handler_t) = nullptr;

    bool Load() {
        static const bool loaded = LoadOnce();
        return loaded;
    }

    bool LoadOnce() {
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

// ALSA parses its configuration at the first open and keeps it, with the plugins it loaded,
// for the process: given back whenever no PCM of ours is open, so that a host that unloads
// us (or a probe that found no device) keeps nothing of it.
std::mutex pcmsMutex;
int pcmsOpen = 0;  // under pcmsMutex

void ClosePcm(snd_pcm_t* pcm) {
    Quiet quiet;
    std::lock_guard<std::mutex> guard(pcmsMutex);
    alsa.snd_pcm_close(pcm);
    if (--pcmsOpen == 0) alsa.snd_config_update_free_global();
}

// Opens a real playback PCM: not the null plugin, which plays nothing.
snd_pcm_t* OpenReal(const char* name, std::string* why) {
    Quiet quiet;
    snd_pcm_t* pcm = nullptr;
    int rc;
    {
        std::lock_guard<std::mutex> guard(pcmsMutex);
        // Not waiting for a device that another program holds; writes block, once it is open.
        rc = alsa.snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (rc >= 0)
            ++pcmsOpen;
        else if (pcmsOpen == 0)
            alsa.snd_config_update_free_global();
    }
    if (rc < 0) {
        if (why != nullptr)
            *why = std::string("alsa: the PCM '") + name + "' cannot be opened (" +
                   alsa.snd_strerror(rc) + ")";
        return nullptr;
    }
    if (alsa.snd_pcm_type(pcm) == SND_PCM_TYPE_NULL) {
        if (why != nullptr)
            *why =
                std::string("alsa: the PCM '") + name + "' is the null plugin (it plays nothing)";
        ClosePcm(pcm);
        return nullptr;
    }
    if ((rc = alsa.snd_pcm_nonblock(pcm, 0)) < 0) {
        if (why != nullptr)
            *why = std::string("alsa: the PCM '") + name + "' cannot block (" +
                   alsa.snd_strerror(rc) + ")";
        ClosePcm(pcm);
        return nullptr;
    }
    return pcm;
}

// A device that takes a second of sound at once is not paced by anything: a file plugin over
// null. Real devices and sound servers never run this far ahead of the clock.
constexpr uint64_t kUnpacedLeadFrames = kDeviceRate / 5;
// Only the first seconds tell: later on a real device's own clock may have drifted from ours.
constexpr uint64_t kPaceProbeNs = 2000000000u;

// A plugin of ALSA's external kinds (an I/O plugin that hands what it is given on to a sound
// server, PulseAudio's or PipeWire's; a filter plugin) cannot take it back when a sound starts:
// it is given a shorter buffer, so that a new sound is not queued behind 40 ms.
bool HandsOn(snd_pcm_t* pcm) {
    const snd_pcm_type_t type = alsa.snd_pcm_type(pcm);
    return type == SND_PCM_TYPE_IOPLUG || type == SND_PCM_TYPE_EXTPLUG;
}
constexpr unsigned kHandOnLatencyUs = 15000;
unsigned LatencyUsOf(snd_pcm_t* pcm) {
    return HandsOn(pcm) ? kHandOnLatencyUs : kLatencyUs;
}

// A playback PCM set to the device's layout, float where it takes float, else 16-bit; null when
// it does not open or takes neither.
snd_pcm_t* OpenConfigured(const std::string& name, bool* floats) {
    snd_pcm_t* pcm = OpenReal(name.c_str(), nullptr);
    if (pcm == nullptr) return nullptr;
    Quiet quiet;
    *floats = true;
    const unsigned latencyUs = LatencyUsOf(pcm);
    if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                kDeviceChannels, kDeviceRate, 1, latencyUs) < 0) {
        *floats = false;
        if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    kDeviceChannels, kDeviceRate, 1, latencyUs) < 0) {
            ClosePcm(pcm);
            return nullptr;
        }
    }
    return pcm;
}

// A device that went away (its server died, it was unplugged) is opened again ten times a
// second, and at once before a Play.
constexpr uint64_t kRetryNs = 100000000u;
// How long a Play waits for that attempt.
constexpr auto kPlayRetryWait = std::chrono::milliseconds(300);
constexpr uint64_t kPeriodNs = 10000000u;
// A rewind leaves this much of what the device holds: what it may be reading meanwhile.
constexpr uint64_t kRewindMarginFrames = kDeviceRate * 2 / 1000;

// One output for the life of its device: a thread that writes a period at a time. While the
// device is gone the clock takes over, so that buffers still move on and end (heard by nobody),
// and the device is opened again in the background; sound resumes as soon as it is back.
class AlsaStream final : public Stream {
  public:
    AlsaStream(snd_pcm_t* pcm, Mixer* mixer, bool floats, std::string name)
        : pcm_(pcm), mixer_(mixer), floats_(floats), name_(std::move(name)) {
        heardFrames_.store(mixer->Rendered(), std::memory_order_relaxed);
    }

    bool Start() { return platform::StartThread(&thread_, &AlsaStream::Run, this); }

    uint64_t Heard() override {
        uint64_t frames = heardFrames_.load(std::memory_order_acquire);
        uint64_t at = heardAtNs_.load(std::memory_order_acquire);
        if (at == 0) return frames;
        uint64_t now = clock::MonotonicNs();
        uint64_t ahead = std::min(now > at ? now - at : 0, kMaxExtrapolationNs);
        return frames + ahead * kDeviceRate / 1000000000u;
    }

    // Asked before each Play: a device that went away is tried again now, so that the sound
    // about to start is heard when it is back. The stream never needs replacing.
    bool Alive() override {
        std::unique_lock<std::mutex> lock(retryMutex_);
        if (!lost_.load(std::memory_order_acquire)) return true;
        const uint64_t attempts = attempts_;
        retryNow_ = true;
        retryCondition_.wait_for(lock, kPlayRetryWait, [&] {
            return attempts_ != attempts || !lost_.load(std::memory_order_acquire);
        });
        return true;
    }

    void Close() override {
        stop_.store(true, std::memory_order_release);
        pthread_join(thread_, nullptr);
        if (pcm_ == nullptr) return;
        {
            Quiet quiet;
            alsa.snd_pcm_drop(pcm_);
        }
        ClosePcm(pcm_);
        pcm_ = nullptr;
    }

  private:
    static void* Run(void* self) {
        static_cast<AlsaStream*>(self)->Loop();
        return nullptr;
    }

    void Loop() {
        Quiet quiet;
        RaiseToRealtime();
        Begin();
        while (!stop_.load(std::memory_order_acquire)) {
            if (pcm_ != nullptr)
                WritePeriod();
            else
                KeepTime();
        }
    }

    // The device's clock starts with the mixer's next frame.
    void Begin() {
        begin_ = clock::MonotonicNs();
        startFrame_ = mixer_->Rendered();
        written_ = 0;
        clockPaced_ = false;
        rewinds_ = !HandsOn(pcm_);
        latencyFrames_ = uint64_t{LatencyUsOf(pcm_)} * kDeviceRate / 1000000u;
        seenTicket_ = mixer_->WorkTicket();
    }

    // A Play or Stop since the last period: what the device holds and has not played yet is
    // taken back (silence, or while something sounds, all of it that the mixer can render
    // again), so that the change is not queued behind it. A plugin that hands what it
    // is given on at once (PulseAudio's) cannot take it back: only devices and the plugins over
    // them that say what they can rewind are rewound.
    void RewindForChange() {
        const uint64_t ticket = mixer_->WorkTicket();
        if (ticket == seenTicket_) return;
        seenTicket_ = ticket;
        if (!rewinds_ || clockPaced_) return;
        const snd_pcm_sframes_t rewindable = alsa.snd_pcm_rewindable(pcm_);
        if (rewindable <= static_cast<snd_pcm_sframes_t>(kRewindMarginFrames)) return;
        const uint64_t want =
            std::min<uint64_t>(static_cast<uint64_t>(rewindable) - kRewindMarginFrames, written_);
        const snd_pcm_sframes_t got = alsa.snd_pcm_rewind(pcm_, want);
        if (got <= 0) return;
        const uint64_t rendered = mixer_->Rendered();
        const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(got), rendered);
        const uint64_t from =
            mixer_->Idle() ? mixer_->Rewind(rendered - back) : mixer_->Retake(rendered - back);
        // What the mixer kept (a sound's end, or frames it cannot render again) goes forward.
        const uint64_t kept = from - (rendered - back);
        if (kept > 0) alsa.snd_pcm_forward(pcm_, kept);
        written_ -= back - kept;
    }

    void WritePeriod() {
        const uint64_t latencyFrames = latencyFrames_;
        RewindForChange();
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
                // An underrun or a suspend: recover and go on. A device that is gone or keeps
                // failing is given up, and the clock keeps time until it is back.
                if (alsa.snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || ++failures > 3) {
                    Lose();
                    return;
                }
                continue;
            }
            left -= static_cast<uint32_t>(n);
            at += static_cast<size_t>(n) * frameBytes;
            written_ += static_cast<uint64_t>(n);
        }
        const uint64_t now = clock::MonotonicNs();
        const uint64_t byClock = (now - begin_) * kDeviceRate / 1000000000u;
        // A device takes no more than its buffer ahead of the clock; one that does is not
        // paced by anything.
        if (!clockPaced_ && now - begin_ < kPaceProbeNs &&
            written_ > byClock + latencyFrames + kUnpacedLeadFrames)
            clockPaced_ = true;
        if (clockPaced_) {
            heardFrames_.store(startFrame_ + std::min(written_, byClock),
                               std::memory_order_release);
            heardAtNs_.store(now, std::memory_order_release);
        } else if (alsa.snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) {
            // Until the device runs nothing is heard, whatever the delay says.
            heardAtNs_.store(0, std::memory_order_release);
        } else {
            snd_pcm_sframes_t delay = 0;
            if (alsa.snd_pcm_delay(pcm_, &delay) == 0 && delay >= 0) {
                const uint64_t d = static_cast<uint64_t>(delay);
                heardFrames_.store(startFrame_ + (written_ > d ? written_ - d : 0),
                                   std::memory_order_release);
                heardAtNs_.store(now, std::memory_order_release);
            }
        }
        if (clockPaced_ && written_ > latencyFrames) {
            // Keeps the output's latency queued ahead of the clock, as a device would.
            SleepUntil(begin_ + (written_ - latencyFrames) * 1000000000u / kDeviceRate);
        }
    }

    // The device failed for good: closed, and the clock keeps time from what was rendered.
    void Lose() {
        {
            Quiet quiet;
            alsa.snd_pcm_drop(pcm_);
        }
        ClosePcm(pcm_);
        pcm_ = nullptr;
        lostBase_ = clock::MonotonicNs();
        lostPeriods_ = 0;
        nextRetryNs_ = lostBase_ + kRetryNs;
        std::lock_guard<std::mutex> guard(retryMutex_);
        lost_.store(true, std::memory_order_release);
    }

    // A period while the device is gone: rendered on the clock, heard by nobody, and now and
    // then (or when a Play asks) the device is opened again.
    void KeepTime() {
        uint64_t now = clock::MonotonicNs();
        bool asked;
        {
            std::lock_guard<std::mutex> guard(retryMutex_);
            asked = retryNow_;
            retryNow_ = false;
        }
        if (asked || now >= nextRetryNs_) {
            bool floats = floats_;
            snd_pcm_t* pcm = OpenConfigured(name_, &floats);
            nextRetryNs_ = clock::MonotonicNs() + kRetryNs;
            std::lock_guard<std::mutex> guard(retryMutex_);
            ++attempts_;
            if (pcm != nullptr) {
                pcm_ = pcm;
                floats_ = floats;
                Begin();
                lost_.store(false, std::memory_order_release);
            }
            retryCondition_.notify_all();
            if (pcm != nullptr) return;
        }
        heardFrames_.store(mixer_->Rendered(), std::memory_order_release);
        heardAtNs_.store(now, std::memory_order_release);
        mixer_->Render(block_, kPeriodFrames);
        ++lostPeriods_;
        const uint64_t due = lostBase_ + lostPeriods_ * kPeriodNs;
        now = clock::MonotonicNs();
        if (now > due + 20 * kPeriodNs) {
            // Far behind (a stopped process): the clock starts afresh rather than catch up.
            lostBase_ = now;
            lostPeriods_ = 0;
            return;
        }
        SleepUntil(due);
    }

    static void SleepUntil(uint64_t ns) {
        timespec until;
        until.tv_sec = static_cast<time_t>(ns / 1000000000u);
        until.tv_nsec = static_cast<long>(ns % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }

    snd_pcm_t* pcm_;  // the stream's thread's, and Close's after it ended; null while lost
    Mixer* mixer_;
    bool floats_;
    const std::string name_;
    pthread_t thread_{};
    // The stream's thread's own.
    uint64_t begin_ = 0;
    uint64_t startFrame_ = 0;
    uint64_t written_ = 0;
    bool clockPaced_ = false;
    bool rewinds_ = false;
    uint64_t latencyFrames_ = 0;  // the buffer the PCM was given
    uint64_t seenTicket_ = 0;
    uint64_t lostBase_ = 0;
    uint64_t lostPeriods_ = 0;
    uint64_t nextRetryNs_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::mutex retryMutex_;
    std::condition_variable retryCondition_;
    bool retryNow_ = false;  // under retryMutex_
    uint64_t attempts_ = 0;  // under retryMutex_
    std::atomic<uint64_t> heardFrames_{0};
    std::atomic<uint64_t> heardAtNs_{0};
    float block_[kPeriodFrames * kDeviceChannels] = {};
    int16_t shorts_[kPeriodFrames * kDeviceChannels] = {};
};

// The card a hint's name belongs to ("sysdefault:CARD=PCH" -> "PCH"); empty for a PCM of no
// card.
std::string CardOf(const std::string& name) {
    size_t at = name.find("CARD=");
    if (at == std::string::npos) return std::string();
    at += 5;
    size_t end = name.find(',', at);
    return name.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class AlsaOutput final : public Driver {
  public:
    const char* Name() const override { return "alsa"; }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        DeviceEntry entry;
        entry.id = "";
        entry.description = "Primary Sound Driver";
        entry.hasGuid = false;
        devices->push_back(entry);
        DeviceEntry fallback;
        fallback.id = "default";
        fallback.description = "Default ALSA output";
        fallback.module = "default";
        fallback.guid = NameGuid("default");
        fallback.isDefault = true;
        // One entry a card: its sysdefault PCM, else plughw on its first device.
        struct Card {
            std::string id;
            std::string sysdefault;
            std::string plughw;
            std::string description;
        };
        std::vector<Card> cards;
        std::string pulseDescription;
        Quiet quiet;
        void** hints = nullptr;
        std::unique_lock<std::mutex> pcms(pcmsMutex);
        if (alsa.snd_device_name_hint(-1, "pcm", &hints) == 0 && hints != nullptr) {
            for (void** hint = hints; *hint != nullptr; ++hint) {
                char* name = alsa.snd_device_name_get_hint(*hint, "NAME");
                char* description = alsa.snd_device_name_get_hint(*hint, "DESC");
                char* direction = alsa.snd_device_name_get_hint(*hint, "IOID");
                const bool output = direction == nullptr || std::strcmp(direction, "Output") == 0;
                if (name != nullptr && output) {
                    const std::string n = name;
                    std::string text = description != nullptr ? description : n;
                    std::replace(text.begin(), text.end(), '\n', ' ');
                    const std::string card = CardOf(n);
                    if (n == "default") {
                        fallback.description = text;
                    } else if (n == "pulse") {
                        pulseDescription = text;
                    } else if (!card.empty()) {
                        auto it = std::find_if(cards.begin(), cards.end(),
                                               [&](const Card& c) { return c.id == card; });
                        if (it == cards.end())
                            it = cards.insert(cards.end(), Card{card, {}, {}, {}});
                        if (n.rfind("sysdefault:", 0) == 0) {
                            it->sysdefault = n;
                            it->description = text;
                        } else if (n.rfind("plughw:", 0) == 0 && it->plughw.empty()) {
                            it->plughw = n;
                            if (it->description.empty()) it->description = text;
                        }
                    }
                }
                std::free(name);
                std::free(description);
                std::free(direction);
            }
            alsa.snd_device_name_free_hint(hints);
        }
        if (pcmsOpen == 0) alsa.snd_config_update_free_global();
        pcms.unlock();
        devices->push_back(fallback);
        for (const Card& card : cards) {
            const std::string& name = !card.sysdefault.empty() ? card.sysdefault : card.plughw;
            if (name.empty()) continue;
            DeviceEntry device;
            device.id = name;
            device.description = card.description.empty() ? name : card.description;
            device.module = name;
            device.guid = NameGuid(name.c_str());
            devices->push_back(device);
        }
        // Where PulseAudio is no driver of ours, its ALSA plugin is the way to it.
        if (!PulseDriverBuilt() && !pulseDescription.empty()) {
            DeviceEntry device;
            device.id = "pulse";
            device.description = pulseDescription;
            device.module = "pulse";
            device.guid = NameGuid("pulse");
            devices->push_back(device);
        }
        return S_OK;
    }

    Stream* Open(const DeviceEntry& device, Mixer* mixer) override {
        const std::string name = device.id.empty() ? "default" : device.id;
        bool floats = true;
        snd_pcm_t* pcm = OpenConfigured(name, &floats);
        if (pcm == nullptr) return nullptr;
        AlsaStream* stream = new (std::nothrow) AlsaStream(pcm, mixer, floats, name);
        if (stream == nullptr || !stream->Start()) {
            delete stream;
            ClosePcm(pcm);
            return nullptr;
        }
        return stream;
    }
};

}  // namespace

// Chosen only when the default PCM opens on a real device; asked again at each choice.
Driver* AlsaDriver(std::string* why) {
    if (!alsa.Load()) {
        if (why != nullptr) *why = "alsa: libasound.so.2 cannot be loaded";
        return nullptr;
    }
    snd_pcm_t* pcm = OpenReal("default", why);
    if (pcm == nullptr) return nullptr;
    ClosePcm(pcm);
    static platform::NoDestructor<AlsaOutput> output;
    return &output.get();
}

void ReleaseAlsaDriver() {
    alsa.Unload();
}

}  // namespace tavi::output

#else

namespace tavi::output {
Driver* AlsaDriver(std::string* why) {
    if (why != nullptr) *why = "alsa: this build has no ALSA output";
    return nullptr;
}
void ReleaseAlsaDriver() {}
}  // namespace tavi::output

#endif
