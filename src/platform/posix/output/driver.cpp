// The choice of output driver: TAVI_AUDIO's, a program's own, and what a failed choice says.
#include "platform/posix/output/driver.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/unload.h"

namespace tavi::output {
namespace {

// An output that was named and cannot work: no devices, and every device call fails.
class NoDriver final : public Driver {
  public:
    const char* Name() const override { return "none"; }
    HRESULT Enumerate(std::vector<DeviceEntry>*) override { return kNoDriverResult; }
    Stream* Open(const DeviceEntry&, Mixer*) override { return nullptr; }
};

Driver* TheNoDriver() {
    static platform::NoDestructor<NoDriver> driver;
    return &driver.get();
}

std::mutex keptMutex;
std::vector<Driver*>& KeptDrivers() {
    static platform::NoDestructor<std::vector<Driver*>> kept;
    return kept.get();
}

// Whether a capture file can be made at `path`; leaves nothing behind that was not there.
bool CanCreate(const std::string& path, std::string* why) {
    struct stat before;
    const bool existed = stat(path.c_str(), &before) == 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = "capture: " + path + " cannot be created (" + std::strerror(errno) + ")";
        return false;
    }
    close(fd);
    if (!existed) unlink(path.c_str());
    return true;
}

struct Choice {
    Driver* driver = nullptr;
    std::string why;  // when driver is null
};

Choice Choose(const char* setting) {
    const std::string choice = setting == nullptr ? "auto" : setting;
    Choice made;
    if (choice.rfind("capture:", 0) == 0) {
        const std::string path = choice.substr(8);
        if (path.empty()) {
            made.why = "capture: no file named (capture:PATH)";
            return made;
        }
        if (!CanCreate(path, &made.why)) return made;
        // Kept until the library unloads: device objects hold on to their driver.
        Driver* capture = NewCaptureDriver(path);
        if (capture == nullptr) {
            made.why = "capture: out of memory";
            return made;
        }
        std::lock_guard<std::mutex> guard(keptMutex);
        KeptDrivers().push_back(capture);
        made.driver = capture;
    } else if (choice == "pulse") {
        made.driver = PulseDriver(&made.why);
    } else if (choice == "alsa") {
        made.driver = AlsaDriver(&made.why);
    } else if (choice == "null") {
        made.driver = NullDriver();
    } else if (choice == "auto" || choice.empty()) {
        // Falls back as far as null, which always works.
        made.driver = PulseDriver();
        if (made.driver == nullptr) made.driver = AlsaDriver();
        if (made.driver == nullptr) made.driver = NullDriver();
    } else {
        made.why =
            "TAVI_AUDIO=" + choice + " names no output (auto, null, capture:PATH, pulse, alsa)";
    }
    return made;
}

// A choice of output: a working one is kept, a failed one made again at the next call.
struct ChoiceSlot {
    std::mutex mutex;
    std::string setting;
    bool defaulted = true;  // no setting: auto
    Driver* working = nullptr;
};

std::mutex reasonMutex;
std::atomic<const char*> failureReason{""};

// Reasons are few and kept until the library unloads, so that a text handed out stays valid.
std::set<std::string>& ReasonTexts() {
    static platform::NoDestructor<std::set<std::string>> texts;
    return texts.get();
}

void NoteReason(const std::string& why) {
    std::lock_guard<std::mutex> guard(reasonMutex);
    failureReason.store(ReasonTexts().insert(why).first->c_str(), std::memory_order_release);
}

Driver* Resolve(ChoiceSlot& slot) {
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.working != nullptr) {
        if (failureReason.load(std::memory_order_acquire)[0] != '\0') NoteReason("");
        return slot.working;
    }
    Choice made = Choose(slot.defaulted ? nullptr : slot.setting.c_str());
    NoteReason(made.driver != nullptr ? std::string() : made.why);
    if (made.driver == nullptr) return TheNoDriver();
    slot.working = made.driver;
    return made.driver;
}

ChoiceSlot& EnvironmentSlot() {
    static platform::NoDestructor<ChoiceSlot> slot;
    static const bool read = [] {
        const char* setting = std::getenv("TAVI_AUDIO");
        slot.get().defaulted = setting == nullptr;
        if (setting != nullptr) slot.get().setting = setting;
        return true;
    }();
    (void)read;
    return slot.get();
}

ChoiceSlot& OverrideSlot() {
    static platform::NoDestructor<ChoiceSlot> slot;
    return slot.get();
}

std::atomic<bool> overridden{false};
std::atomic<Driver*> programDriver{nullptr};

}  // namespace

void RaiseToRealtime() {
    // Below the servers' own threads (PulseAudio's and PipeWire's ask for 20 and more).
    constexpr rlim_t kPriority = 5;
    rlimit limit{};
    rlim_t allowed = getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
    if (geteuid() == 0) allowed = kPriority;
    if (allowed == 0) return;
    sched_param param{};
    param.sched_priority = static_cast<int>(std::min(allowed, kPriority));
    // On Linux 0 is the calling thread; a child that the host forks does not inherit it. Where
    // it is refused the thread goes on as it was.
    sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

Stream* Driver::OpenStandIn(Mixer* mixer) {
    return OpenClockedStream(mixer, nullptr, true);
}

Driver* EnvironmentDriver() {
    if (overridden.load(std::memory_order_acquire)) return Resolve(OverrideSlot());
    return Resolve(EnvironmentSlot());
}

void UseAudioDriver(const char* setting) {
    ChoiceSlot& slot = OverrideSlot();
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        slot.setting = setting != nullptr ? setting : "";
        slot.defaulted = false;
        slot.working = nullptr;
    }
    overridden.store(setting != nullptr, std::memory_order_release);
    // The choice is made now, as TAVI_AUDIO's is on first use.
    if (setting != nullptr) Resolve(slot);
}

void UseDriver(Driver* driver) {
    programDriver.store(driver, std::memory_order_release);
}

Driver* ActiveDriver() {
    if (Driver* own = programDriver.load(std::memory_order_acquire)) return own;
    return EnvironmentDriver();
}

const char* OutputFailureReason() {
    return failureReason.load(std::memory_order_acquire);
}

void ReleaseDrivers() {
    // A late call at process exit finds the null output, which lives in static storage.
    for (ChoiceSlot* slot : {&EnvironmentSlot(), &OverrideSlot()}) {
        std::lock_guard<std::mutex> guard(slot->mutex);
        std::string().swap(slot->setting);
        slot->defaulted = false;
        slot->working = NullDriver();
    }
    {
        std::lock_guard<std::mutex> guard(reasonMutex);
        failureReason.store("", std::memory_order_release);
        ReasonTexts().clear();
    }
    ReleasePulseDriver();
    ReleaseAlsaDriver();
    std::lock_guard<std::mutex> guard(keptMutex);
    for (Driver* driver : KeptDrivers()) delete driver;
    std::vector<Driver*>().swap(KeptDrivers());
}

}  // namespace tavi::output
