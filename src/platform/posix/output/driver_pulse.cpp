// PulseAudio output (also PipeWire's pulse server): libpulse's threaded main loop, loaded at run
// time, so that the library runs where libpulse is not installed. Each sink is a device whose
// GUID is made from the sink's name, the default sink (PULSE_SINK's, else the server's) first;
// it is played without naming it, so that the server moves the stream when the default
// changes. The cursor follows the server's own playback clock. A sound that starts or stops is
// written over what the server holds and has not played (a write with a seek back), so it is not
// queued behind it, and the buffer is kept short (10 ms). A server that goes away
// is connected to again in the background and at each Play, while the clock keeps the cursor.
#include "platform/posix/output/driver.h"

#if __has_include(<pulse/pulseaudio.h>)
#include <dlfcn.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <new>
#include <numeric>
#include <string>

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/thread.h"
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
    X(pa_context_ref) \
    X(pa_context_unref) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_get_state) \
    X(pa_context_errno) \
    X(pa_context_get_server_info) \
    X(pa_strerror) \
    X(pa_context_set_state_callback) \
    X(pa_context_get_sink_info_list) \
    X(pa_context_subscribe) \
    X(pa_context_set_subscribe_callback) \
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
    X(pa_usec_to_bytes) \
    X(pa_bytes_to_usec) \
    X(pa_stream_get_timing_info) \
    X(pa_stream_update_timing_info) \
    X(pa_stream_get_index) \
    X(pa_stream_get_context) \
    X(pa_stream_cork) \
    X(pa_stream_set_underflow_callback) \
    X(pa_stream_set_buffer_attr) \
    X(pa_stream_flush) \
    X(pa_context_get_sink_input_info) \
    X(pa_proplist_gets)
// clang-format on
#define TAVI_PA_FIELD(name) decltype(&::name) name = nullptr;
    TAVI_PA_CALLS(TAVI_PA_FIELD)
#undef TAVI_PA_FIELD

    bool Load() {
        static const bool loaded = LoadOnce();
        return loaded;
    }

    bool LoadOnce() {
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

constexpr uint32_t kTargetLatencyUs = 10000;
// After an underrun while something sounds the buffer doubles, up to this: a start and a stop
// are written near what the server reads whatever it holds, and the mixer can render again
// the last 24 ms (a stop is heard within a few ms of its call).
constexpr uint32_t kMaxTargetLatencyUs = 25000;
// It shrinks by a quarter after this long without one, back to kTargetLatencyUs.
constexpr uint64_t kShrinkAfterNs = 10000000000u;
constexpr uint32_t kRequestUs = 2500;
// How far the cursor runs on from the server's last report before it waits for the next one.
constexpr uint64_t kMaxExtrapolationNs = 50000000u;
// A sound that starts is written over the silence the server holds from this far past what the
// sink has taken: the time the server takes to see the write.
constexpr uint64_t kRewriteMarginFrames = kDeviceRate * 2 / 1000;
// A stop is taken back from nearer, as nothing of it is lost if the sink takes a frame first
// (at a null sink each stop's 1 ms fade was recorded whole from this margin).
constexpr uint64_t kRetakeMarginFrames = kDeviceRate / 1000;
// PipeWire's pulse server (pipewire-pulse) takes a whole graph cycle (its quantum) past the read
// index it reports and cannot take it back: a sound that starts, or a stop, is written there
// plus the margin. Its cycles are at most this long.
constexpr uint64_t kMaxQuantumFrames = 8192;
// The read index steps of the last reports that tell the quantum where the stream's own
// latency does not.
constexpr int kSteps = 8;
// A stream with nothing to play for this long is corked, so that the sink may sleep; the next
// sound is written where the server will read on and the stream goes on.
constexpr uint64_t kCorkAfterFrames = uint64_t{kDeviceRate} * 2;
// A server that went away is asked again ten times a second, and at each Play.
constexpr auto kRetryPeriod = std::chrono::milliseconds(100);

pa_sample_spec DeviceSpec() {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = kDeviceRate;
    spec.channels = kDeviceChannels;
    return spec;
}

// The buffer the server is asked to hold: `targetUs` of sound, asked for 2.5 ms at a time.
pa_buffer_attr BufferAttr(uint32_t targetUs) {
    pa_sample_spec spec = DeviceSpec();
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa.pa_usec_to_bytes(targetUs, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa.pa_usec_to_bytes(kRequestUs, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

// A ready context with a reference of the caller's (given back under the loop's lock), or null
// when no server answers.
pa_context* StreamContext();

// One output for the life of its device. When its server goes away (killed, restarted), the
// clock takes over, so that buffers still move on and end, heard by nobody, while the stream
// connects again in the background; sound resumes as soon as the server is back.
class PulseStream final : public Stream {
  public:
    PulseStream(pa_threaded_mainloop* loop, Mixer* mixer, const char* sink)
        : loop_(loop), mixer_(mixer), sink_(sink != nullptr ? sink : ""), named_(sink != nullptr) {
        // Until the server reports, nothing more has been heard than the mixer had rendered.
        heardFrames_.store(mixer->Rendered(), std::memory_order_relaxed);
    }

    // Under the loop's lock.
    bool ConnectLocked(pa_context* context) {
        pa_sample_spec spec = DeviceSpec();
        stream_ = pa.pa_stream_new(context, "tavi_sound", &spec, nullptr);
        if (stream_ == nullptr) return false;
        pa.pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
        pa.pa_stream_set_write_callback(stream_, &PulseStream::OnWrite, this);
        pa.pa_stream_set_latency_update_callback(stream_, &PulseStream::OnTiming, this);
        pa.pa_stream_set_underflow_callback(stream_, &PulseStream::OnUnderflow, this);
        pa_buffer_attr attr = BufferAttr(targetUs_);
        int flags =
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
        writing_ = false;
        corked_ = false;
        idleFrames_ = 0;
        asking_ = false;
        serverPlaying_ = false;
        silentFrames_ = 0;
        ready_ = false;
        bool ok = pa.pa_stream_connect_playback(stream_, named_ ? sink_.c_str() : nullptr, &attr,
                                                static_cast<pa_stream_flags_t>(flags), nullptr,
                                                nullptr) == 0;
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
        if (ok) LearnServer(context);
        return ok;
    }

    // The thread that rewrites the queued silence when a sound starts; without it a sound
    // queues behind what the server holds.
    void StartRewrites() {
        rewriting_ = platform::StartThread(&rewriteThread_, &PulseStream::RunRewrites, this);
    }

    uint64_t Heard() override {
        {
            std::lock_guard<std::mutex> guard(fallbackMutex_);
            if (fallback_ != nullptr) return fallback_->Heard();
        }
        uint64_t frames = heardFrames_.load(std::memory_order_acquire);
        uint64_t at = heardAtNs_.load(std::memory_order_acquire);
        if (at != 0) {
            uint64_t now = clock::MonotonicNs();
            uint64_t ahead = now > at ? now - at : 0;
            if (ahead > kMaxExtrapolationNs) ahead = kMaxExtrapolationNs;
            frames += ahead * kDeviceRate / 1000000000u;
        }
        // A report that comes in later than the last one ran on never takes the cursor back.
        uint64_t told = told_.load(std::memory_order_relaxed);
        while (frames > told &&
               !told_.compare_exchange_weak(told, frames, std::memory_order_relaxed)) {
        }
        return frames > told ? frames : told;
    }

    // Asked before each Play: a stream whose server went away connects again now, so that the
    // sound about to start is heard when the server is back. It never needs replacing.
    bool Alive() override {
        if (lost_.load(std::memory_order_acquire)) Reconnect();
        return true;
    }

    void Close() override {
        {
            std::lock_guard<std::mutex> guard(retryMutex_);
            stopping_ = true;
        }
        retryCondition_.notify_all();
        if (retrying_) pthread_join(retryThread_, nullptr);
        if (rewriting_) {
            closing_.store(true, std::memory_order_release);
            mixer_->Wake();
            pthread_join(rewriteThread_, nullptr);
        }
        // Under the loop's lock no callback of ours runs; afterwards none can start.
        pa.pa_threaded_mainloop_lock(loop_);
        Teardown();
        pa.pa_threaded_mainloop_unlock(loop_);
        DropFallback();
    }

  private:
    // Under the loop's lock.
    void Teardown() {
        if (stream_ == nullptr) return;
        pa.pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa.pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa.pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa.pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa.pa_stream_disconnect(stream_);
        pa.pa_stream_unref(stream_);
        stream_ = nullptr;
        ready_ = false;
    }

    // The clock hands over to the server again; the cursor goes on from what was rendered.
    void DropFallback() {
        Stream* fallback;
        {
            std::lock_guard<std::mutex> guard(fallbackMutex_);
            fallback = fallback_;
            fallback_ = nullptr;
            if (fallback != nullptr) {
                heardFrames_.store(mixer_->Rendered(), std::memory_order_release);
                heardAtNs_.store(0, std::memory_order_release);
            }
        }
        if (fallback != nullptr) {
            fallback->Close();
            delete fallback;
        }
    }

    // A new stream on a new connection; the clock keeps time until it asks for its first frames.
    bool Reconnect() {
        std::lock_guard<std::mutex> guard(reconnectMutex_);
        if (!lost_.load(std::memory_order_acquire)) return true;
        pa_context* context = StreamContext();
        if (context == nullptr) return false;
        pa.pa_threaded_mainloop_lock(loop_);
        Teardown();
        const bool ok = ConnectLocked(context);
        if (ok) lost_.store(false, std::memory_order_release);
        pa.pa_context_unref(context);
        pa.pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    static void* RunRewrites(void* self) {
        static_cast<PulseStream*>(self)->Rewrites();
        return nullptr;
    }

    // Each Play and Stop wakes the mixer: what is queued from just past what is heard is
    // rendered again, with the change in it, and written over the old with a seek back.
    void Rewrites() {
        // It holds the loop's lock while it rewrites: the loop's thread would wait behind it.
        RaiseToRealtime();
        mixer_->SetRetaking(true);
        for (;;) {
            const uint64_t ticket = mixer_->WorkTicket();
            if (closing_.load(std::memory_order_acquire)) break;
            // A stream that has just opened plays once the sink takes its first frames: the
            // sound waits for that (up to 100 ms) rather than queue behind them.
            for (int tries = 0;; ++tries) {
                // The reconnect's lock too: the loop's own lock is invisible to the thread
                // checker, and a reconnect replaces the stream.
                std::unique_lock<std::mutex> reconnect(reconnectMutex_);
                pa.pa_threaded_mainloop_lock(loop_);
                const bool done = Rewrite() || tries == 100;
                if (done) handledTicket_ = ticket;
                pa.pa_threaded_mainloop_unlock(loop_);
                reconnect.unlock();
                if (done || closing_.load(std::memory_order_acquire)) break;
                timespec pause{0, 1000000};
                nanosleep(&pause, nullptr);
            }
            mixer_->Handled(ticket);
            mixer_->WaitForWork(ticket);
        }
        mixer_->SetRetaking(false);
    }

    // Under the loop's lock: whether the server is PipeWire's, from the name it gives.
    void LearnServer(pa_context* context) {
        pipeWire_ = false;
        nodeQuantum_ = 0;
        steps_ = 0;
        nextStep_ = 0;
        lastRead_ = -1;
        bool answered = false;
        if (pa_operation* op =
                pa.pa_context_get_server_info(context, &PulseStream::OnServer, this)) {
            while (pa.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa.pa_threaded_mainloop_wait(loop_);
            pa.pa_operation_unref(op);
            answered = true;
        }
        if (answered && pipeWire_) AskQuantum(context, nullptr);
    }

    static void OnServer(pa_context*, const pa_server_info* info, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        self->pipeWire_ = info != nullptr && info->server_name != nullptr &&
                          std::strstr(info->server_name, "PipeWire") != nullptr;
        pa.pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // Under the loop's lock: asks the stream's node latency (the quantum it asked for), which
    // OnInput notes; waits for the answer unless `op` takes the operation.
    void AskQuantum(pa_context* context, pa_operation** op) {
        pa_operation* asked = pa.pa_context_get_sink_input_info(
            context, pa.pa_stream_get_index(stream_), &PulseStream::OnInput, this);
        if (op != nullptr) {
            *op = asked;
            return;
        }
        if (asked == nullptr) return;
        while (pa.pa_operation_get_state(asked) == PA_OPERATION_RUNNING)
            pa.pa_threaded_mainloop_wait(loop_);
        pa.pa_operation_unref(asked);
    }

    static void OnInput(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        if (eol == 0 && info != nullptr) {
            // "1024/48000": frames at a rate.
            const char* latency = pa.pa_proplist_gets(info->proplist, "node.latency");
            unsigned long frames = 0, rate = 0;
            if (latency != nullptr && std::sscanf(latency, "%lu/%lu", &frames, &rate) == 2 &&
                rate > 0) {
                self->nodeQuantum_ =
                    std::min<uint64_t>(frames * kDeviceRate / rate, kMaxQuantumFrames);
            }
        }
        pa.pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // On the loop's thread: a read index steps by whole quanta; the common divisor of the
    // last steps is the quantum the graph runs at now.
    void NoteStep(int64_t readFrames) {
        if (lastRead_ >= 0 && readFrames > lastRead_ &&
            readFrames - lastRead_ <= static_cast<int64_t>(kMaxQuantumFrames)) {
            step_[nextStep_] = static_cast<uint64_t>(readFrames - lastRead_);
            nextStep_ = (nextStep_ + 1) % kSteps;
            steps_ = std::min(steps_ + 1, kSteps);
        }
        lastRead_ = readFrames;
    }

    // Under the loop's lock: how far past the reported read index the server may have taken
    // what it holds, or -1 when that is not known (write then only where nothing was queued).
    int64_t TakenAhead() const {
        if (!pipeWire_) return 0;
        uint64_t divisor = 0;
        for (int i = 0; i < steps_; ++i) divisor = std::gcd(divisor, step_[i]);
        const uint64_t quantum = std::max(nodeQuantum_, steps_ == kSteps ? divisor : 0);
        return quantum > 0 ? static_cast<int64_t>(quantum) : -1;
    }

    // Under the loop's lock: waits for an operation of the stream's; false when there is none.
    bool Finish(pa_operation* op) {
        if (op == nullptr) return false;
        while (pa.pa_operation_get_state(op) == PA_OPERATION_RUNNING && stream_ != nullptr)
            pa.pa_threaded_mainloop_wait(loop_);
        pa.pa_operation_unref(op);
        return stream_ != nullptr;
    }

    // Under the loop's lock: a sound starts on a corked stream. What it held is dropped, and
    // the sound is written where the server reads on, so that it is heard from its start.
    bool Uncork() {
        corked_ = false;
        idleFrames_ = 0;
        // Both in one round trip: the server answers the timing after the flush.
        pa_operation* flushed = pa.pa_stream_flush(stream_, &PulseStream::OnFresh, this);
        pa_operation* timed = pa.pa_stream_update_timing_info(stream_, &PulseStream::OnFresh, this);
        const bool flushOk = Finish(flushed);
        const bool timeOk = Finish(timed);
        if (!flushOk || !timeOk) {
            if (stream_ != nullptr) {
                if (pa_operation* op = pa.pa_stream_cork(stream_, 0, nullptr, nullptr))
                    pa.pa_operation_unref(op);
            }
            return true;
        }
        const pa_timing_info* info = pa.pa_stream_get_timing_info(stream_);
        const size_t frameBytes = sizeof(float) * kDeviceChannels;
        if (info != nullptr && !info->write_index_corrupt && info->write_index >= 0) {
            const uint64_t base = startFrame_.load(std::memory_order_relaxed);
            const uint64_t at = base + static_cast<uint64_t>(info->write_index) / frameBytes;
            // Nothing sounded since long before: the silence past the write index is taken back.
            if (mixer_->Rewind(at) == at) {
                pa_sample_spec spec = DeviceSpec();
                size_t left = pa.pa_usec_to_bytes(targetUs_, &spec) / frameBytes * frameBytes;
                while (left > 0) {
                    void* data = nullptr;
                    size_t size = left;
                    if (pa.pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr)
                        break;
                    size = std::min(size, left) / frameBytes * frameBytes;
                    if (size == 0) {
                        pa.pa_stream_cancel_write(stream_);
                        break;
                    }
                    mixer_->Render(static_cast<float*>(data),
                                   static_cast<uint32_t>(size / frameBytes));
                    if (pa.pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                        break;
                    left -= size;
                }
            }
        }
        if (pa_operation* op = pa.pa_stream_cork(stream_, 0, nullptr, nullptr))
            pa.pa_operation_unref(op);
        return true;
    }

    // On the loop's thread: after long enough with nothing to play, the stream is corked.
    void NoteIdle(uint64_t frames) {
        if (!writing_ || corked_ || !mixer_->Idle() || mixer_->WorkTicket() != handledTicket_) {
            idleFrames_ = 0;
            return;
        }
        idleFrames_ += frames;
        if (idleFrames_ < kCorkAfterFrames) return;
        if (pa_operation* op = pa.pa_stream_cork(stream_, 1, nullptr, nullptr)) {
            pa.pa_operation_unref(op);
            corked_ = true;
            // The cursor stands until the server reports again.
            heardAtNs_.store(0, std::memory_order_release);
        }
    }

    // Under the loop's lock. False while the stream does not play yet.
    bool Rewrite() {
        if (!writing_ || !ready_ || stream_ == nullptr) return true;
        if (corked_) return Uncork();
        // While something sounds, what is queued of it is rendered again with the host's last
        // calls (a Stop is heard from just past the sink, not after the queue).
        const bool idle = mixer_->Idle();
        // Where the server is now, asked afresh: the last report may be a second old.
        // On PipeWire the quantum is asked in the same round trip: it changes as other
        // streams come and go.
        pa_operation* input = nullptr;
        if (pipeWire_) AskQuantum(pa.pa_stream_get_context(stream_), &input);
        pa_operation* op = pa.pa_stream_update_timing_info(stream_, &PulseStream::OnFresh, this);
        for (pa_operation* o : {op, input}) {
            if (o == nullptr) continue;
            while (pa.pa_operation_get_state(o) == PA_OPERATION_RUNNING && stream_ != nullptr)
                pa.pa_threaded_mainloop_wait(loop_);
            pa.pa_operation_unref(o);
        }
        if (op == nullptr) return true;
        if (stream_ == nullptr || !writing_) return true;
        const pa_timing_info* info = pa.pa_stream_get_timing_info(stream_);
        if (info == nullptr || info->read_index < 0 || info->write_index_corrupt) return true;
        if (!info->playing) return !idle;
        // The cursor goes on from this report, not from one that may be old.
        NoteTime(stream_);
        const size_t frameBytes = sizeof(float) * kDeviceChannels;
        const uint64_t base = startFrame_.load(std::memory_order_relaxed);
        // Only what the sink has not taken yet: a sink that cannot rewind what it holds would
        // drop the start of a sound written there.
        const uint64_t read = base + static_cast<uint64_t>(info->read_index) / frameBytes;
        const uint64_t rendered = mixer_->Rendered();
        const int64_t ahead = TakenAhead();
        if (ahead < 0) return true;
        const uint64_t from =
            idle ? mixer_->Rewind(read + static_cast<uint64_t>(ahead) + kRewriteMarginFrames)
                 : mixer_->Retake(read + static_cast<uint64_t>(ahead) + kRetakeMarginFrames);
        if (from >= rendered) return true;
        size_t left = static_cast<size_t>(rendered - from) * frameBytes;
        int64_t seek = -static_cast<int64_t>(left);
        while (left > 0) {
            void* data = nullptr;
            size_t size = left;
            if (pa.pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) break;
            size = std::min(size, left) / frameBytes * frameBytes;
            if (size == 0) {
                pa.pa_stream_cancel_write(stream_);
                break;
            }
            mixer_->Render(static_cast<float*>(data), static_cast<uint32_t>(size / frameBytes));
            if (pa.pa_stream_write(stream_, data, size, nullptr, seek, PA_SEEK_RELATIVE) < 0) break;
            seek = 0;
            left -= size;
        }
        return true;
    }

    static void OnFresh(pa_stream*, int, void* raw) {
        pa.pa_threaded_mainloop_signal(static_cast<PulseStream*>(raw)->loop_, 0);
    }

    static void* RunRetries(void* self) {
        static_cast<PulseStream*>(self)->Retries();
        return nullptr;
    }

    void Retries() {
        std::unique_lock<std::mutex> lock(retryMutex_);
        while (!stopping_) {
            if (!lost_.load(std::memory_order_acquire)) {
                retryCondition_.wait(lock);
                continue;
            }
            lock.unlock();
            const bool back = Reconnect();
            lock.lock();
            if (!back && !stopping_) retryCondition_.wait_for(lock, kRetryPeriod);
        }
    }

    // On the loop's thread: the server went away. The clock takes over and the retries start.
    void Lost() {
        {
            std::lock_guard<std::mutex> guard(fallbackMutex_);
            if (fallback_ == nullptr) fallback_ = OpenClockedStream(mixer_, nullptr);
        }
        std::lock_guard<std::mutex> guard(retryMutex_);
        lost_.store(true, std::memory_order_release);
        if (!retrying_ && !stopping_) {
            retrying_ = platform::StartThread(&retryThread_, &PulseStream::RunRetries, this);
        }
        retryCondition_.notify_all();
    }

    static void OnState(pa_stream* s, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        if (self->ready_ && !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(s))) self->Lost();
        pa.pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // On the main loop's thread: mixed straight into the server's memory.
    static void OnWrite(pa_stream* s, size_t bytes, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        if (s != self->stream_) return;
        if (!self->realtime_) {
            // The loop's thread mixes: it keeps up on a busy machine where it may run first.
            self->realtime_ = true;
            RaiseToRealtime();
        }
        const size_t frameBytes = sizeof(float) * kDeviceChannels;
        if (!self->writing_ && self->TakesOver()) {
            // The stream's clock counts from its first frame: the mixer's frame at that point,
            // less the silence it was given while the clock kept time.
            self->writing_ = true;
            self->startFrame_.store(self->mixer_->Rendered() - self->silentFrames_,
                                    std::memory_order_release);
        }
        while (bytes >= frameBytes) {
            void* data = nullptr;
            size_t size = bytes;
            if (pa.pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) break;
            size = size / frameBytes * frameBytes;
            if (size == 0) {
                pa.pa_stream_cancel_write(s);
                break;
            }
            if (self->writing_ && self->mixer_->Idle() &&
                self->mixer_->WorkTicket() != self->handledTicket_) {
                // A sound is about to start and its rewrite is on its way: this is silence
                // that the rewrite takes back, so the sound is not queued behind it here.
                std::memset(data, 0, size);
                self->mixer_->Skip(size / frameBytes);
            } else if (self->writing_) {
                self->mixer_->Render(static_cast<float*>(data),
                                     static_cast<uint32_t>(size / frameBytes));
            } else {
                std::memset(data, 0, size);
                self->silentFrames_ += size / frameBytes;
            }
            if (pa.pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
            bytes -= size;
            self->NoteIdle(size / frameBytes);
        }
        const uint64_t nowNs = clock::MonotonicNs();
        if (self->targetUs_ > kTargetLatencyUs && nowNs - self->underflowNs_ > kShrinkAfterNs) {
            self->underflowNs_ = nowNs;
            self->SetTarget(std::max(self->targetUs_ * 3 / 4, kTargetLatencyUs));
        }
        // The server's own timing updates grow to seconds apart: the cursor asks at every
        // request while something sounds, and once a second while nothing does.
        const uint64_t now = clock::MonotonicNs();
        if (!self->asking_ &&
            (!self->writing_ || !self->mixer_->Idle() || now - self->askedNs_ > 1000000000u)) {
            self->askedNs_ = now;
            if (pa_operation* op =
                    pa.pa_stream_update_timing_info(s, &PulseStream::OnAsked, self)) {
                self->asking_ = true;
                pa.pa_operation_unref(op);
            }
        }
    }

    // On the loop's thread: the server ran out while something sounded (a busy machine). The
    // buffer grows; OnWrite shrinks it again slowly.
    static void OnUnderflow(pa_stream* s, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        if (s != self->stream_ || !self->writing_ || self->mixer_->Idle()) return;
        self->underflowNs_ = clock::MonotonicNs();
        self->SetTarget(std::min(self->targetUs_ * 2, kMaxTargetLatencyUs));
    }

    // On the loop's thread.
    void SetTarget(uint32_t us) {
        if (us == targetUs_) return;
        targetUs_ = us;
        pa_buffer_attr attr = BufferAttr(us);
        if (pa_operation* op = pa.pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr))
            pa.pa_operation_unref(op);
    }

    static void OnAsked(pa_stream* s, int success, void* raw) {
        PulseStream* self = static_cast<PulseStream*>(raw);
        if (s != self->stream_) return;
        self->asking_ = false;
        if (success) self->NoteTime(s);
    }

    static void OnTiming(pa_stream* s, void* raw) { static_cast<PulseStream*>(raw)->NoteTime(s); }

    // On the loop's thread, at a request of a new stream. A sink that was just started plays a
    // new stream only after the block it is in (up to seconds): while a sound plays, the clock
    // keeps time and the stream is given silence until the sink plays it. One that starts
    // while nothing sounds goes to the stream at once, to be heard whole.
    bool TakesOver() {
        if (serverPlaying_ || mixer_->Idle()) {
            DropFallback();
            return true;
        }
        std::lock_guard<std::mutex> guard(fallbackMutex_);
        return fallback_ == nullptr;
    }

    // What the listener hears now: what the server has read, less what is still in the sink.
    // Not libpulse's interpolated clock, which runs on while a server that has just been woken
    // plays nothing yet.
    void NoteTime(pa_stream* s) {
        // A report of a stream that was lost is no news of the one that took its place.
        if (s != stream_) return;
        const pa_timing_info* info = pa.pa_stream_get_timing_info(s);
        if (info == nullptr || info->read_index < 0) return;
        pa_sample_spec spec = DeviceSpec();
        NoteStep(info->read_index / static_cast<int64_t>(sizeof(float) * kDeviceChannels));
        pa_usec_t read = pa.pa_bytes_to_usec(static_cast<uint64_t>(info->read_index), &spec);
        // Played, not only taken: a sink that has just started takes a new stream's first
        // frames into a block that it plays seconds later.
        serverPlaying_ = info->playing != 0 && read > info->sink_usec;
        if (!writing_) return;
        pa_usec_t heard = read > info->sink_usec ? read - info->sink_usec : 0;
        heardFrames_.store(
            startFrame_.load(std::memory_order_relaxed) + heard * kDeviceRate / 1000000u,
            std::memory_order_release);
        // Only a sink that plays moves the cursor on between reports.
        heardAtNs_.store(info->playing ? clock::MonotonicNs() : 0, std::memory_order_release);
    }

    pa_threaded_mainloop* loop_;
    Mixer* mixer_;
    const std::string sink_;
    const bool named_;
    pa_stream* stream_ = nullptr;  // under the loop's lock
    bool ready_ = false;           // under the loop's lock
    bool writing_ = false;         // on the loop's thread: the mixer's frames go to the stream
    bool serverPlaying_ = false;   // on the loop's thread: the sink plays the stream
    uint64_t silentFrames_ = 0;    // on the loop's thread: silence before the mixer's frames
    bool asking_ = false;          // on the loop's thread: a timing request is out
    uint64_t askedNs_ = 0;         // on the loop's thread: when the last one went out
    // Under the loop's lock: the server is PipeWire's, the quantum its stream asked for, and
    // the last read index steps.
    bool pipeWire_ = false;
    bool corked_ = false;    // under the loop's lock: corked while nothing plays
    bool realtime_ = false;  // on the loop's thread: it has asked for real-time scheduling
    // Under the loop's lock: the buffer the server is asked to hold, and the last underrun.
    uint32_t targetUs_ = kTargetLatencyUs;
    uint64_t underflowNs_ = 0;
    uint64_t idleFrames_ = 0;  // on the loop's thread: frames written since something sounded
    uint64_t nodeQuantum_ = 0;
    uint64_t step_[kSteps] = {};
    int steps_ = 0;
    int nextStep_ = 0;
    int64_t lastRead_ = -1;
    std::atomic<bool> lost_{false};
    std::mutex fallbackMutex_;
    Stream* fallback_ = nullptr;  // under fallbackMutex_: the clock while the server is away
    std::mutex reconnectMutex_;
    std::mutex retryMutex_;
    std::condition_variable retryCondition_;
    bool stopping_ = false;  // under retryMutex_
    bool retrying_ = false;  // under retryMutex_: the retry thread runs
    pthread_t rewriteThread_{};
    bool rewriting_ = false;
    uint64_t handledTicket_ = 0;  // under the loop's lock: the mixer's last wake rewritten for
    std::atomic<bool> closing_{false};
    pthread_t retryThread_{};
    std::atomic<uint64_t> startFrame_{0};
    std::atomic<uint64_t> heardFrames_{0};
    std::atomic<uint64_t> heardAtNs_{0};
    std::atomic<uint64_t> told_{0};
};

class PulseOutput final : public Driver {
  public:
    const char* Name() const override { return "pulse"; }

    // A context that is ready: the one there is, or a new one when there is none or its server
    // went away. Connects without starting a server: only one that already runs counts.
    // `forStream`: the loop stays from now on, as streams keep pointers to it.
    bool Connected(std::string* why, bool forStream = false) {
        std::lock_guard<std::mutex> guard(connectMutex_);
        if (!pa.Load()) {
            if (why != nullptr) *why = "pulse: libpulse.so.0 cannot be loaded";
            return false;
        }
        if (loop_ == nullptr) {
            loop_ = pa.pa_threaded_mainloop_new();
            if (loop_ == nullptr || pa.pa_threaded_mainloop_start(loop_) < 0) {
                if (loop_ != nullptr) pa.pa_threaded_mainloop_free(loop_);
                loop_ = nullptr;
                if (why != nullptr) *why = "pulse: its main loop cannot be started";
                return false;
            }
        }
        pa.pa_threaded_mainloop_lock(loop_);
        if (context_ != nullptr && pa.pa_context_get_state(context_) == PA_CONTEXT_READY) {
            pa.pa_threaded_mainloop_unlock(loop_);
            opened_ = opened_ || forStream;
            return true;
        }
        DropContext();
        context_ = pa.pa_context_new(pa.pa_threaded_mainloop_get_api(loop_), "tavi_sound");
        bool ready = false;
        int error = PA_ERR_CONNECTIONREFUSED;
        if (context_ != nullptr) {
            pa.pa_context_set_state_callback(context_, &PulseOutput::OnState, this);
            if (pa.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
                for (;;) {
                    pa_context_state_t state = pa.pa_context_get_state(context_);
                    if (state == PA_CONTEXT_READY) {
                        ready = true;
                        break;
                    }
                    if (!PA_CONTEXT_IS_GOOD(state)) break;
                    pa.pa_threaded_mainloop_wait(loop_);
                }
            }
            if (!ready) error = pa.pa_context_errno(context_);
        }
        if (ready) {
            // The sinks and the default are listed once and again only after the server says
            // they changed: a host asks for them several times as it picks its device.
            listed_ = false;
            pa.pa_context_set_subscribe_callback(context_, &PulseOutput::OnChange, this);
            if (pa_operation* op = pa.pa_context_subscribe(
                    context_,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa.pa_operation_unref(op);
        }
        if (!ready) {
            DropContext();
            if (why != nullptr)
                *why = std::string("pulse: no PulseAudio server answers (") +
                       pa.pa_strerror(error) + ")";
        }
        pa.pa_threaded_mainloop_unlock(loop_);
        opened_ = opened_ || (ready && forStream);
        if (!ready && !opened_) {
            // No stream ever used the loop: a host without a server keeps no thread of ours.
            pa.pa_threaded_mainloop_stop(loop_);
            pa.pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
        return ready;
    }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        if (!Connected(nullptr)) return kNoDriverResult;
        DeviceEntry entry;
        entry.id = "";
        entry.description = "Primary Sound Driver";
        entry.hasGuid = false;
        devices->push_back(entry);
        pa.pa_threaded_mainloop_lock(loop_);
        if (!listed_) {
            listing_ = Listing{this, {}, {}};
            listed_ = true;
            if (pa_operation* op =
                    pa.pa_context_get_server_info(context_, &PulseOutput::OnServer, &listing_)) {
                Finish(op);
            }
            if (pa_operation* op =
                    pa.pa_context_get_sink_info_list(context_, &PulseOutput::OnSink, &listing_)) {
                Finish(op);
            }
        }
        Listing listing = listing_;
        pa.pa_threaded_mainloop_unlock(loop_);
        // The default first: a tie of the device score goes to the device listed first. The
        // client's own choice (PULSE_SINK) is the default that it plays to.
        const char* chosen = std::getenv("PULSE_SINK");
        std::string preferred = listing.defaultSink;
        for (const DeviceEntry& sink : listing.sinks) {
            if (chosen != nullptr && sink.id == chosen) preferred = chosen;
        }
        for (DeviceEntry& sink : listing.sinks) {
            if (sink.id == preferred) {
                sink.isDefault = true;
                devices->push_back(sink);
            }
        }
        for (const DeviceEntry& sink : listing.sinks) {
            if (!sink.isDefault) devices->push_back(sink);
        }
        return S_OK;
    }

    Stream* Open(const DeviceEntry& device, Mixer* mixer) override {
        pa_context* context = ContextForStream();
        if (context == nullptr) return nullptr;
        // The default is not named, so that the server may move the stream to a new default.
        const bool named = !device.isDefault && !device.id.empty();
        PulseStream* stream =
            new (std::nothrow) PulseStream(loop_, mixer, named ? device.id.c_str() : nullptr);
        pa.pa_threaded_mainloop_lock(loop_);
        const bool ok = stream != nullptr && stream->ConnectLocked(context);
        pa.pa_context_unref(context);
        pa.pa_threaded_mainloop_unlock(loop_);
        if (!ok) {
            delete stream;
            return nullptr;
        }
        stream->StartRewrites();
        return stream;
    }

    pa_context* ContextForStream() {
        if (!Connected(nullptr, true)) return nullptr;
        pa.pa_threaded_mainloop_lock(loop_);
        pa_context* context = context_;
        if (context != nullptr) pa.pa_context_ref(context);
        pa.pa_threaded_mainloop_unlock(loop_);
        return context;
    }

    // Ends the main loop's thread and the connection; streams are gone by then (devices are
    // released before the drivers).
    void Shutdown() {
        std::lock_guard<std::mutex> guard(connectMutex_);
        if (loop_ == nullptr) return;
        pa.pa_threaded_mainloop_lock(loop_);
        DropContext();
        pa.pa_threaded_mainloop_unlock(loop_);
        pa.pa_threaded_mainloop_stop(loop_);
        pa.pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        opened_ = false;
    }

  private:
    struct Listing {
        PulseOutput* self;
        std::string defaultSink;
        std::vector<DeviceEntry> sinks;
    };

    // Under the loop's lock.
    void Finish(pa_operation* op) {
        while (pa.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa.pa_threaded_mainloop_wait(loop_);
        pa.pa_operation_unref(op);
    }

    // Under the loop's lock. Streams of the old context hold their own reference to it.
    void DropContext() {
        if (context_ == nullptr) return;
        pa.pa_context_set_state_callback(context_, nullptr, nullptr);
        pa.pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        listed_ = false;
        pa.pa_context_disconnect(context_);
        pa.pa_context_unref(context_);
        context_ = nullptr;
    }

    static void OnState(pa_context*, void* self) {
        pa.pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }

    static void OnChange(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        static_cast<PulseOutput*>(self)->listed_ = false;
    }

    static void OnServer(pa_context*, const pa_server_info* info, void* raw) {
        Listing* listing = static_cast<Listing*>(raw);
        if (info != nullptr && info->default_sink_name != nullptr)
            listing->defaultSink = info->default_sink_name;
        pa.pa_threaded_mainloop_signal(listing->self->loop_, 0);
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
        listing->sinks.push_back(entry);
    }

    std::mutex connectMutex_;
    bool opened_ = false;  // under connectMutex_: a stream was opened on the loop
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // under the loop's lock
    // Under the loop's lock: the last listing, good while listed_ (no change since).
    Listing listing_{this, {}, {}};
    bool listed_ = false;
};

PulseOutput& ThePulseOutput() {
    static platform::NoDestructor<PulseOutput> output;
    return output.get();
}

pa_context* StreamContext() {
    return ThePulseOutput().ContextForStream();
}

}  // namespace

// One driver for the process, which connects on demand: a choice of `pulse` finds out here
// whether a server answers now.
Driver* PulseDriver(std::string* why) {
    PulseOutput& output = ThePulseOutput();
    return output.Connected(why) ? &output : nullptr;
}

bool PulseDriverBuilt() {
    return true;
}

// The main loop's thread ends and the library goes, so that nothing of it runs once this
// library is unloaded.
void ReleasePulseDriver() {
    ThePulseOutput().Shutdown();
    pa.Unload();
}

}  // namespace tavi::output

#else

namespace tavi::output {
Driver* PulseDriver(std::string* why) {
    if (why != nullptr) *why = "pulse: this build has no PulseAudio output";
    return nullptr;
}
void ReleasePulseDriver() {}
bool PulseDriverBuilt() {
    return false;
}
}  // namespace tavi::output

#endif
