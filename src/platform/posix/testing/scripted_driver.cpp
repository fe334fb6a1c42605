// The scripted driver for tests: the devices a test defines, rendered only by the manual clock,
// on the thread that advances it.
#include <algorithm>
#include <mutex>

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/dsound/dsound_objects.h"
#include "platform/posix/testing/testing.h"

namespace tavi::dsound {
namespace {

constexpr uint32_t kFramesPerMs = kDeviceRate / 1000;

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

class ScriptedStream final : public Stream {
  public:
    explicit ScriptedStream(Mixer* mixer) : mixer_(mixer) {}
    uint64_t Heard() override { return mixer_->Rendered(); }  // no latency: exact cursors
    void Close() override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.streamsMutex);
        auto& streams = script.streams;
        streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    }
    void Tick() { mixer_->Render(block_, kFramesPerMs); }

  private:
    Mixer* mixer_;
    float block_[kFramesPerMs * kDeviceChannels] = {};
};

void ScriptTick(uint32_t) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.streamsMutex);
    for (ScriptedStream* stream : script.streams) stream->Tick();
}

class ScriptDriver final : public Driver {
  public:
    const char* Name() const override { return "scripted"; }
    bool Scripted() const override { return true; }

    HRESULT Enumerate(std::vector<DeviceEntry>* devices) override {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.mutex);
        for (size_t i = 0; i < script.devices.size(); ++i) {
            const testing::ScriptedDevice& d = script.devices[i];
            DeviceEntry entry;
            entry.id = "scripted:" + std::to_string(i);
            entry.description = d.description;
            entry.module = "scripted";
            entry.hasGuid = d.hasGuid;
            entry.guid = d.guid;
            entry.capsFlags = d.capsFlags;
            entry.createResult = d.createResult;
            entry.getCapsResult = d.getCapsResult;
            devices->push_back(entry);
        }
        return script.enumerateResult;
    }

    Stream* Open(const DeviceEntry&, Mixer* mixer) override {
        // Where a real output starts its thread: a test fails that start here.
        if (testing::FaultHit("pthread_create", nullptr)) return nullptr;
        ScriptedStream* stream = new (std::nothrow) ScriptedStream(mixer);
        if (stream == nullptr) return nullptr;
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.streamsMutex);
        script.streams.push_back(stream);
        return stream;
    }
};

ScriptDriver* TheScriptDriver() {
    static ScriptDriver* driver = new ScriptDriver;
    return driver;
}

SoundBuffer* Ours(IDirectSoundBuffer* buffer) {
    return static_cast<SoundBuffer*>(buffer);
}

}  // namespace

Driver* ScriptedDriver() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.installed ? TheScriptDriver() : nullptr;
}

void ScriptNoteCreate(LPCGUID guid) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    ++script.createCalls;
    script.lastCreateHadGuid = guid != nullptr;
    script.lastCreateGuid = guid != nullptr ? *guid : GUID{};
}

void ScriptNoteCooperativeLevel(HWND window, DWORD level) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    script.lastWindow = window;
    script.lastLevel = level;
}

bool ScriptLenientFormats() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    return script.installed && script.lenientFormats;
}

}  // namespace tavi::dsound

namespace tavi::testing {

using dsound::TheScript;

void ScriptInstall(const std::vector<ScriptedDevice>& devices) {
    if (!ClockIsManual()) ClockUseManual(1000);
    clock::AddManualTickListener(&dsound::ScriptTick);
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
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
    auto& script = TheScript();
    std::lock_guard<std::mutex> guard(script.mutex);
    script.installed = false;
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
    if (buffer != nullptr) dsound::Ours(buffer)->ForcePlayCursor(playCursor);
}

void ScriptSetStatus(IDirectSoundBuffer* buffer, DWORD status) {
    if (buffer != nullptr) dsound::Ours(buffer)->ForceStatus(status);
}

void ScriptSetFormatSize(IDirectSoundBuffer* buffer, DWORD size) {
    if (buffer != nullptr) dsound::Ours(buffer)->ForceFormatSize(size);
}

}  // namespace tavi::testing
