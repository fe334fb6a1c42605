// The manual clock: time that moves only when a test advances it, and the library's clock
// hooks that answer with it.
#include <atomic>
#include <mutex>

#include "platform/posix/base/clock.h"
#include "platform/posix/base/hooks.h"
#include "platform/posix/testing/controls.h"

namespace tavi::testing {
namespace {

// Keeps a millisecond counter that moves only when ClockUseManual sets it or ClockAdvance steps
// it, and calls the registered listeners after each step. The library reads the counter through
// ManualClock and registers through AddManualTickListener. The flag and the time are atomics; the
// listener table is guarded by its mutex.
std::atomic<bool> manual{false};
std::atomic<uint32_t> manualNow{0};

constexpr int kMaxListeners = 8;
std::mutex listenersMutex;
hooks::ManualTickListener listeners[kMaxListeners];
int listenerCount = 0;

}  // namespace

void ClockUseManual(uint32_t startMs) {
    // The time is stored before the flag, so a reader that sees the flag set also sees this start
    // time.
    manualNow.store(startMs, std::memory_order_release);
    manual.store(true, std::memory_order_release);
}

void ClockUseReal() {
    manual.store(false, std::memory_order_release);
}

bool ClockIsManual() {
    return manual.load(std::memory_order_acquire);
}

uint32_t ClockNowMs() {
    return clock::NowMs();
}

void ClockAdvance(uint32_t ms) {
    if (!ClockIsManual()) return;
    for (uint32_t i = 0; i < ms; ++i) {
        uint32_t now = manualNow.fetch_add(1, std::memory_order_acq_rel) + 1;
        hooks::ManualTickListener copy[kMaxListeners];
        int count;
        {
            // The listeners run from a copy with the mutex released, so one of them may register
            // another, which first runs on the next millisecond.
            std::lock_guard<std::mutex> guard(listenersMutex);
            count = listenerCount;
            for (int j = 0; j < count; ++j) copy[j] = listeners[j];
        }
        for (int j = 0; j < count; ++j) copy[j](now);
    }
}

}  // namespace tavi::testing

namespace tavi::hooks {

bool ManualClock(uint32_t* nowMs) {
    if (!testing::manual.load(std::memory_order_acquire)) return false;
    if (nowMs != nullptr) *nowMs = testing::manualNow.load(std::memory_order_acquire);
    return true;
}

void AddManualTickListener(ManualTickListener listener) {
    std::lock_guard<std::mutex> guard(testing::listenersMutex);
    // Registering the same function again leaves one entry, so it still runs once per millisecond.
    for (int i = 0; i < testing::listenerCount; ++i) {
        if (testing::listeners[i] == listener) return;
    }
    if (testing::listenerCount < testing::kMaxListeners)
        testing::listeners[testing::listenerCount++] = listener;
}

}  // namespace tavi::hooks
