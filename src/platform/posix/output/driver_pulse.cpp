// PulseAudio output (also PipeWire's pulse server): libpulse's threaded main loop, loaded at run
// time, so that the library runs where libpulse is not installed. Each sink is a device whose
// GUID is made from the sink's name; the cursor follows the server's own playback clock.
#include "platform/posix/output/driver.h"

#if __has_include(<pulse/pulseaudio.h>)
#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/posix/win32/clock.h"
#include "platform/posix/output/guid.h"
#include "platform/posix/output/mixer.h"

namespace tavi::output {
namespace {

// The calls we make, looked up once from libpulse.so.0.
struct PulseApi {
// clang-format off
#define TAVI_PA_CALLS(X) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_context_new) \
    X(pa_context_unref) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_get_state) \
    X(pa_context_set_state_callback) \
    X(pa_context_get_sink_info_list) \
    X(pa_operation_get_state) \
    X(pa_operation_unref) \
    X(pa_stream_new) \
    X(pa_stream_unref) \
    X(pa_stream_connect_playback) \
    X(pa_stream_disconnect) \
    X(pa_stream_get_state) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_set_write_callback) \
    X(pa_stream_set_latency_update_callback) \
    X(pa_stream_begin_write) \
    X(pa_stream_write) \
    X(pa_stream_cancel_write) \
    X(pa_stream_get_time) \
    X(pa_usec_to_bytes)
// clang-format on
#define TAVI_PA_FIELD(name) decltype(&::name) name = nullptr;
    TAVI_PA_CALLS(TAVI_PA_FIELD)
#undef TAVI_PA_FIELD

    bool Load() {
        void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
#define TAVI_PA_LOAD(name)                                         \
    name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    if (name == nullptr) {                                         \
        dlclose(lib);                                              \
        return false;                                              \
    }
        TAVI_PA_CALLS(TAVI_PA_LOAD)
#undef TAVI_PA_LOAD
        lib_ = lib;
        return true;
    }

    void Unload() {
        if (lib_ != nullptr) dlclose(lib_);
        lib_ = nullptr;
    }

  private:
    void* lib_ = nullptr;
};

PulseApi pa;

constexpr uint32_t kTargetLatencyUs = 40000;
constexpr uint32_t kRequestUs = 10000;
// How far the cursor runs on from the server's last report before it waits for the next one.
constexpr uint64_t kMaxExtrapolationNs = 50000000u;

class PulseStream final : public Stream {
  public:
    PulseStream(pa_threaded_mainloop* loop, Mixer* mixer) : loop_(loop), mixer_(mixer) {}

    bool Connect(pa_context* context, const char* sink) {
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = kDeviceRate;
        spec.channels = kDeviceChannels;
        pa.pa_threaded_mainloop_lock(loop_);
        stream_ = pa.pa_stream_new(context, "tavi_sound", &spec, nullptr);
        if (stream_ == nullptr) {
            pa.pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        pa.pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
        pa.pa_stream_set_write_callback(stream_, &PulseStream::OnWrite, this);
        pa.pa_stream_set_latency_update_callback(stream_, &PulseStream::OnTiming, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa.pa_usec_to_bytes(kTargetLatencyUs, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa.pa_usec_to_bytes(kRequestUs, &spec));
        attr.fragsize = static_cast<uint32_t>(-1);
        int flags =
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
        bool ok =
            pa.pa_stream_connect_playback(
                stream_, sink, &attr, static_cast<pa_stream_flags_t>(flags), nullptr, nullptr) == 0;
        while (ok) {
            pa_stream_state_t state = pa.pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state))
                ok = false;
            else
                pa.pa_threaded_mainloop_wait(loop_);
        }
        if (!ok) Teardown();
        ready_ = ok;
        pa.pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    uint64_t Heard() override {
        if (Stream* fallback = fallback_.load(std::memory_order_acquire)) return fallback->Heard();
        uint64_t frames = heardFrames_.load(std::memory_order_acquire);
        uint64_t at = heardAtNs_.load(std::memory_order_acquire);
        if (at == 0) return frames;
        uint64_t now = clock::MonotonicNs();
        uint64_t ahead = now > at ? now - at : 0;
        if (ahead > kMaxExtrapolationNs) ahead = kMaxExtrapolationNs;
        return frames + ahead * kDeviceRate / 1000000000u;
    }

    void Close() override {
        // Under the loop's lock no callback of ours runs; afterwards none can start.
        pa.pa_threaded_mainloop_lock(loop_);
        Teardown();
        pa.pa_threaded_mainloop_unlock(loop_);
        if (Stream* fallback = fallback_.exchange(nullptr, std::memory_order_acq_rel)) {
            fallback->Close();
            delete fallback;
        }
    }

  private:
    void Teardown() {
        if (stream_ == nullptr) return;
        pa.pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa.pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa.pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa.pa_stream_disconnect(stream_);
        pa.pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    static void OnState(pa_stream* s, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        // A server that goes away mid-play: the clock takes over, so that buffers still move
        // on and end (heard by nobody) instead of hanging as playing.
        if (self->ready_ && !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(s)) &&
            self->fallback_.load(std::memory_order_acquire) == nullptr) {
            self->fallback_.store(OpenClockedStream(self->mixer_, nullptr),
                                  std::memory_order_release);
        }
        pa.pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // On the main loop's thread: mixed straight into the server's memory.
    static void OnWrite(pa_stream* s, size_t bytes, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        const size_t frameBytes = sizeof(float) * kDeviceChannels;
        while (bytes >= frameBytes) {
            void* data = nullptr;
            size_t size = bytes;
            if (pa.pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) break;
            size = size / frameBytes * frameBytes;
            if (size == 0) {
                pa.pa_stream_cancel_write(s);
                break;
            }
            self->mixer_->Render(static_cast<float*>(data),
                                 static_cast<uint32_t>(size / frameBytes));
            if (pa.pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
            bytes -= size;
        }
        self->NoteTime(s);
    }

    static void OnTiming(pa_stream* s, void* raw) { static_cast<PulseStream*>(raw)->NoteTime(s); }

    // The server's playback clock: what the listener hears now.
    void NoteTime(pa_stream* s) {
        pa_usec_t us = 0;
        if (pa.pa_stream_get_time(s, &us) < 0) return;
        heardFrames_.store(us * kDeviceRate / 1000000u, std::memory_order_release);
        heardAtNs_.store(clock::MonotonicNs(), std::memory_order_release);
    }

    pa_threaded_mainloop* loop_;
    Mixer* mixer_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;  // under the loop's lock
    std::atomic<Stream*> fallback_{nullptr};
    std::atomic<uint64_t> heardFrames_{0};
    std::atomic<uint64_t> heardAtNs_{0};
};

class PulseOutput final : public Driver {
  public:
    const char* Name() const override { return "pulse"; }

    // Connects without starting a server: only one that already runs counts.
    bool Start() {
        if (!pa.Load()) return false;
        loop_ = pa.pa_threaded_mainloop_new();
        if (loop_ == nullptr) return false;
        context_ = pa.pa_context_new(pa.pa_threaded_mainloop_get_api(loop_), "tavi_sound");
        if (context_ == nullptr) return false;
        pa.pa_context_set_state_callback(context_, &PulseOutput::OnState, this);
        if (pa.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa.pa_threaded_mainloop_start(loop_) < 0) return false;
        pa.pa_threaded_mainloop_lock(loop_);
        bool ready = false;
        for (;;) {
            pa_context_state_t state = pa.pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa.pa_threaded_mainloop_wait(loop_);
        }
        pa.pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    void Stop() {
        if (loop_ != nullptr) pa.pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) {
            pa.pa_context_disconnect(context_);
            pa.pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa.pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        context_ = nullptr;
    }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        DeviceEntry entry;
        entry.id = "";
        entry.description = "Primary Sound Driver";
        entry.hasGuid = false;
        devices->push_back(entry);
        Listing listing{this, devices};
        pa.pa_threaded_mainloop_lock(loop_);
        pa_operation* op =
            pa.pa_context_get_sink_info_list(context_, &PulseOutput::OnSink, &listing);
        if (op != nullptr) {
            while (pa.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa.pa_threaded_mainloop_wait(loop_);
            pa.pa_operation_unref(op);
        }
        pa.pa_threaded_mainloop_unlock(loop_);
        return S_OK;
    }

    Stream* Open(const DeviceEntry& device, Mixer* mixer) override {
        PulseStream* stream = new (std::nothrow) PulseStream(loop_, mixer);
        if (stream == nullptr) return nullptr;
        if (!stream->Connect(context_, device.id.empty() ? nullptr : device.id.c_str())) {
            delete stream;
            return nullptr;
        }
        return stream;
    }

  private:
    struct Listing {
        PulseOutput* self;
        std::vector<DeviceEntry>* devices;
    };

    static void OnState(pa_context*, void* self) {
        pa.pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }

    static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* raw) {
        Listing* listing = static_cast<Listing*>(raw);
        if (eol != 0 || info == nullptr) {
            pa.pa_threaded_mainloop_signal(listing->self->loop_, 0);
            return;
        }
        DeviceEntry entry;
        entry.id = info->name != nullptr ? info->name : "";
        entry.description = info->description != nullptr ? info->description : entry.id;
        entry.module = entry.id;
        entry.hasGuid = true;
        entry.guid = NameGuid(entry.id.c_str());
        listing->devices->push_back(entry);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

PulseOutput* Connect() {
    PulseOutput* output = new (std::nothrow) PulseOutput;
    if (output == nullptr) return nullptr;
    if (!output->Start()) {
        output->Stop();
        delete output;
        return nullptr;
    }
    return output;
}

std::mutex connectionMutex;
PulseOutput* connection = nullptr;
bool connectionTried = false;

}  // namespace

// One connection for the process, made on first use and kept until the library unloads: a
// server that did not answer then is not asked again.
Driver* PulseDriver() {
    std::lock_guard<std::mutex> guard(connectionMutex);
    if (!connectionTried) {
        connectionTried = true;
        connection = Connect();
    }
    return connection;
}

// The main loop's thread ends and the library goes, so that nothing of it runs once this
// library is unloaded.
void ReleasePulseDriver() {
    std::lock_guard<std::mutex> guard(connectionMutex);
    if (connection != nullptr) {
        connection->Stop();
        delete connection;
        connection = nullptr;
    }
    pa.Unload();
}

}  // namespace tavi::output

#else

namespace tavi::output {
Driver* PulseDriver() {
    return nullptr;
}
void ReleasePulseDriver() {}
}  // namespace tavi::output

#endif
