// The WinMM multimedia timer on Linux: one timer thread for every timer of the process, period
// requests, the device limits and timeGetTime.
//
// Timers keep absolute deadlines (due += period), so a periodic timer does not drift; a thread
// that falls more than a period behind skips the missed ticks instead of firing a burst. With
// the tests' manual clock on, the timer thread stays idle and due timers fire from the clock's
// listener, on the thread that advances the clock.
//
// No mutex of the service is held while a callback runs: a callback may set and kill timers,
// its own included. timeKillEvent waits for a callback of that timer running on another thread,
// so once it returns nothing of the timer runs any more.
#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <new>

#include "platform/posix/win32/clock.h"
#include "platform/posix/win32/no_destructor.h"
#include "platform/posix/win32/unload.h"
#include "platform/posix/testing/controls.h"
#include "platform/posix/winmm/winmm_api.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
}

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
// How often the idle timer thread looks whether the manual clock has been turned off.
constexpr uint64_t kManualPollNs = 20u * 1000000u;

struct Timer {
    Timer* next;
    UINT id;
    UINT delay;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    bool periodic;
    // Which clock the deadline belongs to; a timer found under the other clock is rebased.
    bool manualDomain;
    uint64_t dueNs;  // monotonic clock
    uint32_t dueMs;  // manual clock, compared with wrap-around
    bool killed;     // killed, or a one-shot that has fired: no further callback starts
    bool running;    // a callback is in progress on `runner`
    pthread_t runner;
    unsigned waiters;  // timeKillEvent calls waiting for the callback to finish
};

struct PeriodCount {
    UINT period;
    uint32_t count;
};

struct Service {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake;      // the timer thread's: a new timer, or a deadline moved earlier
    pthread_cond_t finished;  // a callback has returned
    bool condsReady = false;
    bool threadStarted = false;
    bool stopping = false;  // the process exits or the library unloads: no callback starts
    pthread_t thread;
    bool listenerAdded = false;
    bool firing = false;  // one thread fires callbacks at a time
    Timer* timers = nullptr;
    UINT lastId = 0;
    // Outstanding timeBeginPeriod requests by period, so that each end matches a begin.
    PeriodCount* periods = nullptr;
    uint32_t periodSlots = 0;
};

// Never destroyed: the timer thread and late callers may outlive static destruction.
Service& TheService() {
    static tavi::platform::NoDestructor<Service> service;
    return service.get();
}

bool Faulted(const char* call, MMRESULT* result) {
    int32_t armed = 0;
    if (!tavi::testing::FaultHit(call, &armed)) return false;
    *result = static_cast<MMRESULT>(armed);
    return true;
}

// Callers hold the mutex.
void EnsureConds(Service& s) {
    if (s.condsReady) return;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s.wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_cond_init(&s.finished, nullptr);
    s.condsReady = true;
}

Timer* FindTimer(Service& s, UINT id) {
    for (Timer* t = s.timers; t != nullptr; t = t->next) {
        if (t->id == id) return t;
    }
    return nullptr;
}

void Unlink(Service& s, Timer* timer) {
    for (Timer** link = &s.timers; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            return;
        }
    }
}

void Rebase(Timer* t, bool manual, uint32_t nowMs, uint64_t nowNs) {
    if (t->manualDomain == manual) return;
    t->manualDomain = manual;
    t->dueMs = nowMs + t->delay;
    t->dueNs = nowNs + static_cast<uint64_t>(t->delay) * 1000000u;
}

bool IsDue(const Timer* t, bool manual, uint32_t nowMs, uint64_t nowNs) {
    if (manual) return static_cast<int32_t>(nowMs - t->dueMs) >= 0;
    return t->dueNs <= nowNs;
}

// The due timer with the earliest deadline (lowest id on a tie), or null. Callers hold the mutex.
Timer* NextDue(Service& s, bool manual, uint32_t nowMs, uint64_t nowNs) {
    Timer* best = nullptr;
    for (Timer* t = s.timers; t != nullptr; t = t->next) {
        if (t->killed || t->running) continue;
        Rebase(t, manual, nowMs, nowNs);
        if (!IsDue(t, manual, nowMs, nowNs)) continue;
        if (best == nullptr) {
            best = t;
        } else if (manual ? static_cast<int32_t>(t->dueMs - best->dueMs) < 0
                          : t->dueNs < best->dueNs) {
            best = t;
        }
    }
    return best;
}

// Runs one due timer's callback with the mutex released; returns with it held again.
void Fire(Service& s, Timer* t, bool manual, uint64_t nowNs) {
    s.firing = true;
    t->running = true;
    t->runner = pthread_self();
    if (t->periodic) {
        if (manual) {
            t->dueMs += t->delay;
        } else {
            uint64_t period = static_cast<uint64_t>(t->delay) * 1000000u;
            t->dueNs += period;
            if (t->dueNs <= nowNs) t->dueNs += ((nowNs - t->dueNs) / period + 1) * period;
        }
    } else {
        // A one-shot timer is spent once it fires; its id dies with the callback.
        t->killed = true;
        tavi::testing::LedgerAdd("timer", -1);
    }
    UINT id = t->id;
    LPTIMECALLBACK callback = t->callback;
    DWORD_PTR user = t->user;
    pthread_mutex_unlock(&s.mutex);
    callback(id, 0, user, 0, 0);
    pthread_mutex_lock(&s.mutex);
    t->running = false;
    s.firing = false;
    if (t->killed && t->waiters == 0) {
        Unlink(s, t);
        delete t;
    }
    pthread_cond_broadcast(&s.finished);
}

// Waits until no other thread fires callbacks. Callers hold the mutex.
void WaitForFiring(Service& s) {
    while (s.firing) pthread_cond_wait(&s.finished, &s.mutex);
}

timespec ToTimespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

void* TimerThread(void*) {
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    while (!s.stopping) {
        uint64_t nowNs = tavi::clock::MonotonicNs();
        if (tavi::testing::ClockIsManual()) {
            // The clock's listener fires the timers; look again now and then for a real clock.
            timespec until = ToTimespec(nowNs + kManualPollNs);
            pthread_cond_timedwait(&s.wake, &s.mutex, &until);
            continue;
        }
        WaitForFiring(s);
        if (s.stopping) break;
        nowNs = tavi::clock::MonotonicNs();
        Timer* due = NextDue(s, false, 0, nowNs);
        if (due != nullptr) {
            Fire(s, due, false, nowNs);
            continue;
        }
        uint64_t earliest = 0;
        for (Timer* t = s.timers; t != nullptr; t = t->next) {
            if (t->killed || t->running || t->manualDomain) continue;
            if (earliest == 0 || t->dueNs < earliest) earliest = t->dueNs;
        }
        if (earliest == 0) {
            // Nothing scheduled: sleep until a timer is set (or the clock mode might change).
            timespec until = ToTimespec(nowNs + kManualPollNs * 50);
            pthread_cond_timedwait(&s.wake, &s.mutex, &until);
        } else {
            timespec until = ToTimespec(earliest);
            pthread_cond_timedwait(&s.wake, &s.mutex, &until);
        }
    }
    pthread_mutex_unlock(&s.mutex);
    return nullptr;
}

// With the manual clock on: fires every timer due at `nowMs`, on the thread advancing the clock.
void ManualTick(uint32_t nowMs) {
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    EnsureConds(s);
    WaitForFiring(s);
    while (!s.stopping) {
        Timer* due = NextDue(s, true, nowMs, 0);
        if (due == nullptr) break;
        Fire(s, due, true, 0);
        WaitForFiring(s);
    }
    pthread_mutex_unlock(&s.mutex);
}

// Lets a callback in progress finish, starts no other and ends the timer thread, so that nothing
// runs in the library's code once it is unloaded or the process exits. Timers stay allocated.
void StopTimerService() {
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    if (s.stopping) {
        pthread_mutex_unlock(&s.mutex);
        return;
    }
    s.stopping = true;
    bool started = s.threadStarted;
    bool onTimerThread = started && pthread_equal(s.thread, pthread_self());
    if (s.condsReady) {
        pthread_cond_broadcast(&s.wake);
        // From inside a callback (exit called by it) there is nothing to wait for.
        bool inCallback = false;
        for (Timer* t = s.timers; t != nullptr; t = t->next) {
            if (t->running && pthread_equal(t->runner, pthread_self())) inCallback = true;
        }
        if (!inCallback) WaitForFiring(s);
    }
    pthread_mutex_unlock(&s.mutex);
    if (started && !onTimerThread) pthread_join(s.thread, nullptr);
}

__attribute__((destructor)) void StopTimerServiceOnUnload() {
    StopTimerService();
}

void StopTimerServiceAtExit(void*) {
    StopTimerService();
}

}  // namespace

namespace tavi::winmm {
void ReleaseTimerService() {
    StopTimerService();
    // Period requests that waves still hold are forgotten; timeEndPeriod then finds none.
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    delete[] s.periods;
    s.periods = nullptr;
    s.periodSlots = 0;
    pthread_mutex_unlock(&s.mutex);
}
}  // namespace tavi::winmm

namespace {

// fork() copies only the calling thread: the child gets the timers, a fresh lock and no timer
// thread; it starts its own one when it next sets a timer.
void BeforeFork() {
    pthread_mutex_lock(&TheService().mutex);
}
void AfterForkInParent() {
    pthread_mutex_unlock(&TheService().mutex);
}
void AfterForkInChild() {
    Service& s = TheService();
    pthread_mutex_init(&s.mutex, nullptr);
    s.condsReady = false;
    s.threadStarted = false;
    s.firing = false;
    for (Timer* t = s.timers; t != nullptr; t = t->next) {
        t->running = false;
        t->waiters = 0;
    }
}

// Callers hold the mutex.
bool EnsureThread(Service& s) {
    if (!s.listenerAdded) {
        tavi::clock::AddManualTickListener(ManualTick);
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        s.listenerAdded = true;
    }
    if (s.stopping) return false;
    if (s.threadStarted) return true;
    int32_t ignored = 0;
    bool ok = !tavi::testing::FaultHit("pthread_create", &ignored) &&
              pthread_create(&s.thread, nullptr, TimerThread, nullptr) == 0;
    s.threadStarted = ok;
    // At exit the service stops before the library's own unload step: no tick may run while the
    // device is released, as no thread does on Windows at that point. Registered for this
    // library (as atexit does in a shared library, but not under every sanitizer's
    // interceptor), so that an unload runs it and no later exit calls into unmapped code.
    if (ok) __cxa_atexit(StopTimerServiceAtExit, nullptr, &__dso_handle);
    return ok;
}

// Callers hold the mutex.
PeriodCount* FindPeriod(Service& s, UINT period, bool create) {
    PeriodCount* unused = nullptr;
    for (uint32_t i = 0; i < s.periodSlots; ++i) {
        if (s.periods[i].count != 0 && s.periods[i].period == period) return &s.periods[i];
        if (s.periods[i].count == 0 && unused == nullptr) unused = &s.periods[i];
    }
    if (!create) return nullptr;
    if (unused != nullptr) {
        unused->period = period;
        return unused;
    }
    uint32_t slots = s.periodSlots == 0 ? 8 : s.periodSlots * 2;
    PeriodCount* grown = new (std::nothrow) PeriodCount[slots]();
    if (grown == nullptr) return nullptr;
    for (uint32_t i = 0; i < s.periodSlots; ++i) grown[i] = s.periods[i];
    delete[] s.periods;
    s.periods = grown;
    unused = &s.periods[s.periodSlots];
    s.periodSlots = slots;
    unused->period = period;
    return unused;
}

}  // namespace

extern "C" {

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    MMRESULT result;
    if (Faulted("timeGetDevCaps", &result)) return result;
    if (caps == nullptr) return TIMERR_NOCANDO;
    if (size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    MMRESULT result;
    if (Faulted("timeBeginPeriod", &result)) return result;
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    // Every timer here already runs at millisecond precision; the request is only counted.
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    PeriodCount* entry = FindPeriod(s, period, true);
    if (entry != nullptr) ++entry->count;
    pthread_mutex_unlock(&s.mutex);
    if (entry == nullptr) return TIMERR_NOCANDO;
    tavi::testing::LedgerAdd("timer period", 1);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    // Its only failure is a period that was never begun, which leaves nothing to end: a fault
    // ends the period all the same and answers the armed result.
    MMRESULT armed;
    const bool faulted = Faulted("timeEndPeriod", &armed);
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    PeriodCount* entry = FindPeriod(s, period, false);
    if (entry != nullptr) --entry->count;
    pthread_mutex_unlock(&s.mutex);
    // An end without a matching begin of the same period is refused, as Windows does.
    if (entry == nullptr) return TIMERR_NOCANDO;
    tavi::testing::LedgerAdd("timer period", -1);
    return faulted ? armed : TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT /*resolution*/, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT eventType) {
    MMRESULT result;
    if (Faulted("timeSetEvent", &result)) return 0;
    if (delay < kPeriodMin || delay > kPeriodMax || callback == nullptr) return 0;
    // Only function callbacks exist here; event handles are not part of this platform.
    if ((eventType & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) != TIME_CALLBACK_FUNCTION) return 0;

    Timer* timer = new (std::nothrow) Timer();
    if (timer == nullptr) return 0;
    timer->delay = delay;
    timer->callback = callback;
    timer->user = user;
    timer->periodic = (eventType & TIME_PERIODIC) != 0;
    timer->manualDomain = tavi::testing::ClockIsManual();
    timer->dueMs = tavi::clock::NowMs() + delay;
    timer->dueNs = tavi::clock::MonotonicNs() + static_cast<uint64_t>(delay) * 1000000u;

    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    EnsureConds(s);
    if (!EnsureThread(s)) {
        pthread_mutex_unlock(&s.mutex);
        delete timer;
        return 0;
    }
    do {
        ++s.lastId;
    } while (s.lastId == 0 || FindTimer(s, s.lastId) != nullptr);
    timer->id = s.lastId;
    timer->next = s.timers;
    s.timers = timer;
    UINT id = timer->id;
    pthread_cond_signal(&s.wake);
    pthread_mutex_unlock(&s.mutex);
    tavi::testing::LedgerAdd("timer", 1);
    return id;
}

MMRESULT timeKillEvent(UINT timerId) {
    // Its only failure is an id that is no live timer: a fault kills the timer all the same
    // (a timer left behind would tick on freed memory) and answers the armed result.
    MMRESULT armed;
    const bool faulted = Faulted("timeKillEvent", &armed);
    MMRESULT result;
    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    Timer* t = FindTimer(s, timerId);
    if (t == nullptr) {
        pthread_mutex_unlock(&s.mutex);
        return MMSYSERR_INVALPARAM;
    }
    // A timer killed before, or a one-shot that has fired, is no timer any more; still wait
    // for its callback, so that the caller may free what the callback uses.
    result = t->killed ? MMSYSERR_INVALPARAM : TIMERR_NOERROR;
    if (!t->killed) {
        t->killed = true;
        tavi::testing::LedgerAdd("timer", -1);
    }
    bool own = t->running && pthread_equal(t->runner, pthread_self());
    if (!own) {
        ++t->waiters;
        while (t->running) pthread_cond_wait(&s.finished, &s.mutex);
        --t->waiters;
        if (t->waiters == 0) {
            Unlink(s, t);
            delete t;
        }
    }
    // From the timer's own callback the record stays until the callback returns.
    pthread_mutex_unlock(&s.mutex);
    return faulted ? armed : result;
}

DWORD timeGetTime() {
    MMRESULT armed;
    // A hit answers the armed value as the time, so a test can put the clock anywhere.
    if (Faulted("timeGetTime", &armed)) return static_cast<DWORD>(armed);
    return tavi::clock::NowMs();
}

}  // extern "C"
