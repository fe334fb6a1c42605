// The scripted driver for tests: the devices a test defines, rendered only by the manual clock,
// on the thread that advances it, and the controls that set a buffer's state by hand.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/dsound/dsound_objects.h"
#include "platform/posix/testing/testing.h"

namespace tavi::dsound {
namespace {

// Plays the part of an audio driver whose devices and answers come from a list that a test
// supplies. ScriptInstall stores the list and makes ScriptDriver the active driver; Enumerate
// turns each entry into a device whose id carries its index, and later calls find the planned
// answer again through that id. Open registers a stream, and each manual millisecond ScriptTick
// makes every registered stream pull one block from its mixer. Everything shares one Script
// object, with one mutex for the settings and another for the open streams.
constexpr uint32_t kFramesPerMs = kDeviceRate / 1000;
constexpr char kIdPrefix[] = "scripted:";

class ScriptedStream;

struct Script {
    std::mutex mutex;
    bool installed = false;
    std::vector<testing::ScriptedDevice> devices;
    HRESULT enumerateResult = DS_OK;
    bool lastCreateHadGuid = false;
    GUID lastCreateGuid = {};
    uint32_t createCalls = 0;
    HWND lastWindow = nullptr;
    DWORD lastLevel = 0;
    bool lenientFormats = false;
    // Open streams, rendered by the manual clock. A separate mutex: the clock's thread holds it
    // while it renders, and must not block the controls above.
    std::mutex streamsMutex;
    std::vector<ScriptedStream*> streams;
};

Script& TheScript() {
    static platform::NoDestructor<Script> script;
    return script.get();
}

// The planned answers of a device that Enumerate listed; null for one no longer scripted.
const testing::ScriptedDevice* Planned(const Script& script, const DeviceEntry& device) {
    if (device.id.rfind(kIdPrefix, 0) != 0) return nullptr;
    // The index starts right after the prefix; sizeof counts the terminating zero, hence the -1.
    // For "scripted:2" the prefix is 9 characters, so parsing starts at the "2" and gives
    // devices[2].
    const size_t index = std::strtoul(device.id.c_str() + sizeof(kIdPrefix) - 1, nullptr, 10);
    // The pointer leads into the devices vector, which ScriptInstall replaces, so callers hold the
    // script's mutex for as long as they use it.
    return index < script.devices.size() ? &script.devices[index] : nullptr;
}

class ScriptedStream final : public Stream {
  public:
    explicit ScriptedStream(Mixer* mixer) : mixer_(mixer) {}
    uint64_t Heard() override { return mixer_->Rendered(); }  // no latency: exact cursors
    // Taking streamsMutex makes Close wait for a tick in progress; once it returns, ScriptTick no
    // longer reaches this stream or its mixer. The stream object itself is not deleted here.
    void Close() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.streamsMutex);
        auto& streams = script.streams;
        streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    }
    // Rendering is what moves the mixer's count on; the samples land in block_ and are overwritten
    // by the next tick. At a device rate of 48000 Hz one tick is 48 frames.
    void Tick() { mixer_->Render(block_, kFramesPerMs); }

  private:
    Mixer* mixer_;
    float block_[kFramesPerMs * kDeviceChannels] = {};
};

// Runs once for each manual millisecond, so the time argument is not needed. The mutex is held
// across all the renders, so nothing called from Tick may open or close a scripted stream: that
// would lock it a second time on the same thread.
void ScriptTick(uint32_t) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.streamsMutex);
    for (ScriptedStream* stream : script.streams) stream->Tick();
}

class ScriptDriver final : public Driver {
  public:
    const char* Name() const override { return "scripted"; }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        for (size_t i = 0; i < script.devices.size(); ++i) {
            const testing::ScriptedDevice& d = script.devices[i];
            DeviceEntry entry;
            // The position in the list is the only link back to the plan: Planned reads it out of
            // the id. Ids from an earlier ScriptInstall therefore refer to whatever now stands at
            // that index.
            entry.id = kIdPrefix + std::to_string(i);
            entry.description = d.description;
            entry.module = "scripted";
            entry.hasGuid = d.hasGuid;
            entry.guid = d.guid;
            devices->push_back(entry);
        }
        return DS_OK;
    }

    HRESULT EnumerationResult() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        return script.enumerateResult;
    }

    HRESULT CreateResult(const DeviceEntry& device) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        const testing::ScriptedDevice* planned = Planned(script, device);
        // A device that is no longer in the script gets DS_OK, not an error.
        return planned != nullptr ? planned->createResult : DS_OK;
    }

    HRESULT Capabilities(const DeviceEntry& device, DWORD* flags) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        const testing::ScriptedDevice* planned = Planned(script, device);
        *flags = planned != nullptr ? planned->capsFlags : 0;
        // The flags have been written by now even when the planned result is a failure.
        return planned != nullptr ? planned->getCapsResult : DS_OK;
    }

    bool LenientFormats() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        return script.installed && script.lenientFormats;
    }

    void NoteCreate(const GUID* guid) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        ++script.createCalls;
        script.lastCreateHadGuid = guid != nullptr;
        // A create without a GUID also zeroes the stored one, so a GUID from an earlier call does
        // not linger.
        script.lastCreateGuid = guid != nullptr ? *guid : GUID{};
    }

    void NoteCooperativeLevel(HWND window, DWORD level) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        script.lastWindow = window;
        script.lastLevel = level;
    }

    // A scripted output that cannot open has nothing in its place.
    Stream* OpenStandIn(Mixer*) override { return nullptr; }

    Stream* Open(const DeviceEntry&, Mixer* mixer) override {
        // Where a real output starts its thread: a test fails that start here.
        if (testing::FaultHit("pthread_create", nullptr)) return nullptr;
        // Allocation failure comes back as null, the same answer as the injected thread failure
        // above, and in both cases nothing has been registered.
        ScriptedStream* stream = new (std::nothrow) ScriptedStream(mixer);
        if (stream == nullptr) return nullptr;
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.streamsMutex);
        script.streams.push_back(stream);
        return stream;
    }
};

ScriptDriver* TheScriptDriver() {
    // Allocated once and never deleted, so the pointer handed to UseDriver stays valid through
    // static destruction.
    static ScriptDriver* driver = new ScriptDriver;
    return driver;
}

}  // namespace

// A buffer's state set by hand, as the scripted driver's controls ask.
class BufferControls {
  public:
    // Moves the buffer to a byte position under the buffer's own mutex. A stopped buffer only has
    // its stored position changed; a playing one also has its frame bookkeeping restarted at the
    // mixer's present count. The cast requires a buffer that really is a SoundBuffer.
    static void ForcePlayCursor(IDirectSoundBuffer* buffer, DWORD playCursor) {
        SoundBuffer& b = *static_cast<SoundBuffer*>(buffer);
        std::lock_guard<std::mutex> guard(b.core_.mutex);
        VoiceControl& c = b.core_.control;
        // A position past the end wraps: 1200 in a buffer of 1000 bytes becomes 200. The size
        // check avoids a division by zero.
        if (b.core_.sizeBytes != 0) playCursor %= b.core_.sizeBytes;
        c.positionBytes = playCursor;
        c.ended = false;
        if (c.playing) {
            // Reported exactly until the next period moves it on from there.
            uint64_t now = b.mixer_->Rendered();
            c.segmentStartOut = now;
            // Whole frames only: with a blockAlign of 4, byte 10 gives frame 2, while
            // positionBytes keeps the exact 10.
            c.consumedFrame = playCursor / b.core_.blockAlign;
            c.consumedAtOut = now;
            ++c.gen;
        }
    }

    // Starts or stops the buffer according to DSBSTATUS_PLAYING. Starting one that already plays
    // changes only its looping flag, without restarting its segment.
    static void ForceStatus(IDirectSoundBuffer* buffer, DWORD status) {
        SoundBuffer& b = *static_cast<SoundBuffer*>(buffer);
        if (status & DSBSTATUS_PLAYING) {
            std::lock_guard<std::mutex> guard(b.core_.mutex);
            VoiceControl& c = b.core_.control;
            if (!c.playing) {
                c.playing = true;
                c.ended = false;
                c.segmentStartOut = kNotStarted;
                ++c.gen;
            }
            c.looping = (status & DSBSTATUS_LOOPING) != 0;
            return;
        }
        // Read before the buffer's mutex is taken, then passed to CursorsLocked, which needs that
        // mutex held.
        uint64_t heard = b.mixer_->Heard();
        std::lock_guard<std::mutex> guard(b.core_.mutex);
        VoiceControl& c = b.core_.control;
        if (c.playing || c.ended) {
            DWORD play, write;
            // The cursor is worked out while playing and ended still have their old values; only
            // then is it stored as the resting position and the flags cleared. A buffer that is
            // neither playing nor ended keeps the position it has.
            b.CursorsLocked(heard, &play, &write);
            c.positionBytes = play;
            c.playing = false;
            c.ended = false;
            ++c.gen;
        }
    }

    static void ForceFormatSize(IDirectSoundBuffer* buffer, DWORD size) {
        static_cast<SoundBuffer*>(buffer)->formatSize_.store(size, std::memory_order_relaxed);
    }
};

}  // namespace tavi::dsound

namespace tavi::testing {

using dsound::TheScript;

void ScriptInstall(const std::vector<ScriptedDevice>& devices) {
    // A manual clock that is already on keeps its time, so a test may choose its own start before
    // installing.
    if (!ClockIsManual()) ClockUseManual(1000);
    // Repeated installs pass the same function, and the listener table keeps one entry for it, so
    // streams do not advance twice per millisecond.
    clock::AddManualTickListener(&dsound::ScriptTick);
    output::UseDriver(dsound::TheScriptDriver());
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    // Everything a previous script recorded or set is reset under one lock, so counts and last
    // values start afresh. Streams still open are left in the list.
    script.installed = true;
    script.devices = devices;
    script.enumerateResult = DS_OK;
    script.lastCreateHadGuid = false;
    script.lastCreateGuid = GUID{};
    script.createCalls = 0;
    script.lastWindow = nullptr;
    script.lastLevel = 0;
    script.lenientFormats = false;
}

void ScriptUninstall() {
    output::UseDriver(nullptr);
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    script.installed = false;
    // With the list empty, Planned finds nothing for any device id. The recorded create and
    // cooperative-level values stay readable until the next install.
    script.devices.clear();
    script.lenientFormats = false;
}

void ScriptSetEnumerateResult(HRESULT result) {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    script.enumerateResult = result;
}

bool ScriptLastCreateHadGuid() {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.lastCreateHadGuid;
}

GUID ScriptLastCreateGuid() {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.lastCreateGuid;
}

uint32_t ScriptCreateCalls() {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.createCalls;
}

HWND ScriptLastCooperativeWindow() {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.lastWindow;
}

DWORD ScriptLastCooperativeLevel() {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.lastLevel;
}

void ScriptSetLenientFormats(bool lenient) {
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    script.lenientFormats = lenient;
}

void ScriptSetPlayCursor(IDirectSoundBuffer* buffer, DWORD playCursor) {
    if (buffer != nullptr) dsound::BufferControls::ForcePlayCursor(buffer, playCursor);
}

void ScriptSetStatus(IDirectSoundBuffer* buffer, DWORD status) {
    if (buffer != nullptr) dsound::BufferControls::ForceStatus(buffer, status);
}

void ScriptSetFormatSize(IDirectSoundBuffer* buffer, DWORD size) {
    if (buffer != nullptr) dsound::BufferControls::ForceFormatSize(buffer, size);
}

void UseAudioDriver(const char* setting) {
    // The output:: qualifier matters: without it the call would resolve to this same function and
    // recurse without end.
    output::UseAudioDriver(setting);
}

}  // namespace tavi::testing
