// The stand-ins' clock and its manual mode for tests.
#include "platform/posix/base/clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/posix/testing/controls.h"

namespace tavi::clock {
namespace {

std::atomic<bool> manual{false};
std::atomic<uint32_t> manualNow{0};

constexpr int kMaxListeners = 8;
std::mutex listenersMutex;
ManualTickListener listeners[kMaxListeners];
int listenerCount = 0;

}  // namespace

uint64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t NowMs() {
    if (manual.load(std::memory_order_acquire)) return manualNow.load(std::memory_order_acquire);
    return static_cast<uint32_t>(MonotonicNs() / 1000000u);
}

void AddManualTickListener(ManualTickListener listener) {
    std::lock_guard<std::mutex> guard(listenersMutex);
    for (int i = 0; i < listenerCount; ++i) {
        if (listeners[i] == listener) return;
    }
    if (listenerCount < kMaxListeners) listeners[listenerCount++] = listener;
}

}  // namespace tavi::clock

namespace tavi::testing {

void ClockUseManual(uint32_t startMs) {
    clock::manualNow.store(startMs, std::memory_order_release);
    clock::manual.store(true, std::memory_order_release);
}

void ClockUseReal() {
    clock::manual.store(false, std::memory_order_release);
}

bool ClockIsManual() {
    return clock::manual.load(std::memory_order_acquire);
}

uint32_t ClockNowMs() {
    return clock::NowMs();
}

void ClockAdvance(uint32_t ms) {
    if (!ClockIsManual()) return;
    for (uint32_t i = 0; i < ms; ++i) {
        uint32_t now = clock::manualNow.fetch_add(1, std::memory_order_acq_rel) + 1;
        clock::ManualTickListener copy[clock::kMaxListeners];
        int count;
        {
            std::lock_guard<std::mutex> guard(clock::listenersMutex);
            count = clock::listenerCount;
            for (int j = 0; j < count; ++j) copy[j] = clock::listeners[j];
        }
        for (int j = 0; j < count; ++j) copy[j](now);
    }
}

}  // namespace tavi::testing
