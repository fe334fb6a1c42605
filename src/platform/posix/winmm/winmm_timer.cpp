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

#include "platform/posix/base/clock.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/thread.h"
#include "platform/posix/base/unload.h"
#include "platform/posix/winmm/deadline_queue.h"
#include "platform/posix/base/hooks.h"
#include "platform/posix/winmm/winmm_api.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
}

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
// How often the idle timer thread looks whether the manual clock has been turned off.
constexpr uint64_t kManualPollNs = uint64_t{20} * 1000000u;
// A timer whose resolution allows it may fire this much after its deadline, so that the timer
// thread wakes once for all the timers due within that window: a thousand waves' 125 ms ticks
// then cost a few hundred wake-ups a second instead of eight thousand. The deadlines themselves
// stay where they are.
constexpr UINT kCoalesceMinResolution = 10;
constexpr uint64_t kCoalesceNs = uint64_t{2} * 1000000u;
using tavi::winmm::kNotQueued;

struct Timer {
    UINT id;
    UINT delay;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    bool periodic;
    bool coalesce;  // its resolution lets it wait for others due soon after it
    // Which clock the deadline belongs to; a timer found under the other clock is rebased.
    bool manualDomain;
    uint64_t dueNs;   // monotonic clock
    uint32_t dueMs;   // manual clock, compared with wrap-around
    uint64_t order;   // creation order: the earlier timer fires first on equal deadlines
    uint32_t queued;  // its place in its queue's heap, or kNotQueued
    bool killed;      // killed, or a one-shot that has fired: no further callback starts
    bool running;     // a callback is in progress on `runner`
    pthread_t runner;
    unsigned waiters;  // timeKillEvent calls waiting for the callback to finish
};

using Queue = tavi::winmm::DeadlineQueue<Timer>;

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
    bool firing = false;       // one thread fires callbacks at a time
    Timer* current = nullptr;  // the timer whose callback runs
    // Every timer record by id: a timer sits at slot id & (slotCount - 1), and a new id skips
    // the taken slots. At most half the slots are taken, so a lookup is one probe and a new id
    // a few on average.
    Timer** slots = nullptr;
    uint32_t slotCount = 0;
    uint32_t records = 0;
    UINT lastId = 0;
    uint64_t lastOrder = 0;
    // The live timers in deadline order, on the clock `queuesManual` says: [0] those that fire
    // on their deadline, [1] those that may coalesce. A timer leaves its queue when it is killed
    // or, one-shot, fires.
    Queue queues[2];
    bool queuesManual = false;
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
    if (!tavi::hooks::FaultHit(call, &armed)) return false;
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

// ---- Records by id (callers hold the mutex) ----------------------------------------------------

Timer* FindTimer(Service& s, UINT id) {
    if (s.slotCount == 0 || id == 0) return nullptr;
    Timer* t = s.slots[id & (s.slotCount - 1)];
    return t != nullptr && t->id == id ? t : nullptr;
}

// Room for one more record, and for every record in each queue. False when memory is short.
bool ReserveRecord(Service& s) {
    uint32_t wanted = s.records + 1;
    for (Queue& q : s.queues) {
        if (!q.Reserve(wanted)) return false;
    }
    if (s.slotCount >= 2 * wanted) return true;
    uint32_t count = s.slotCount == 0 ? 32 : s.slotCount * 2;
    Timer** slots = new (std::nothrow) Timer*[count]();
    if (slots == nullptr) return false;
    // Ids apart modulo the old count are apart modulo the new one too.
    for (uint32_t i = 0; i < s.slotCount; ++i) {
        if (s.slots[i] != nullptr) slots[s.slots[i]->id & (count - 1)] = s.slots[i];
    }
    delete[] s.slots;
    s.slots = slots;
    s.slotCount = count;
    return true;
}

// A new id, never 0 and never one in use; ids count up, so one just killed is not given again
// until they wrap. Needs ReserveRecord first.
void AddRecord(Service& s, Timer* t) {
    const uint32_t mask = s.slotCount - 1;
    do {
        ++s.lastId;
    } while (s.lastId == 0 || s.slots[s.lastId & mask] != nullptr);
    t->id = s.lastId;
    s.slots[t->id & mask] = t;
    ++s.records;
}

void RemoveRecord(Service& s, Timer* t) {
    Timer*& slot = s.slots[t->id & (s.slotCount - 1)];
    if (slot == t) {
        slot = nullptr;
        --s.records;
    }
}

// ---- The deadline queues (callers hold the mutex) ---------------------------------------------

tavi::winmm::Deadline DeadlineOf(const Timer* t) {
    return tavi::winmm::Deadline{t->dueNs, t->dueMs, t->order};
}

Queue& QueueOf(Service& s, const Timer* t) {
    return s.queues[t->coalesce ? 1 : 0];
}

// Capacity is reserved for every record, so this cannot fail.
void Enqueue(Service& s, Timer* t) {
    QueueOf(s, t).Push(t, DeadlineOf(t));
}

void Dequeue(Service& s, Timer* t) {
    QueueOf(s, t).Remove(t);
}

// After a queued timer's deadline moved later.
void Postpone(Service& s, Timer* t) {
    QueueOf(s, t).Move(t, DeadlineOf(t));
}

void Rebase(Timer* t, bool manual, uint32_t nowMs, uint64_t nowNs) {
    if (t->manualDomain == manual) return;
    t->manualDomain = manual;
    t->dueMs = nowMs + t->delay;
    t->dueNs = nowNs + static_cast<uint64_t>(t->delay) * 1000000u;
}

// Puts the queues on the deadlines of `manual`'s clock; the timers of the other one start their
// delay afresh from now.
void UseClock(Service& s, bool manual) {
    if (s.queuesManual == manual) return;
    s.queuesManual = manual;
    const uint32_t nowMs = tavi::clock::NowMs();
    const uint64_t nowNs = tavi::clock::MonotonicNs();
    for (Queue& q : s.queues) {
        q.UseClock(manual, [&](Timer* t) {
            Rebase(t, manual, nowMs, nowNs);
            return DeadlineOf(t);
        });
    }
}

// The due timer with the earliest deadline, or null. Callers hold the mutex and have called
// UseClock.
Timer* NextDue(Service& s, bool manual, uint32_t nowMs, uint64_t nowNs) {
    if (s.queuesManual != manual) return nullptr;
    const Queue::Entry* best = nullptr;
    for (Queue& q : s.queues) {
        if (q.size() == 0 || !q.IsDue(q.Top(), nowMs, nowNs)) continue;
        if (best == nullptr || q.Earlier(q.Top(), *best)) best = &q.Top();
    }
    return best != nullptr ? best->item : nullptr;
}

// When the timer thread must wake next (0: no timer waits).
uint64_t NextWakeNs(const Service& s) {
    uint64_t wake = 0;
    for (int i = 0; i < 2; ++i) {
        const Queue& q = s.queues[i];
        if (q.size() == 0) continue;
        uint64_t at = q.Top().dueNs + (i == 1 ? kCoalesceNs : 0);
        if (wake == 0 || at < wake) wake = at;
    }
    return wake;
}

void Free(Service& s, Timer* t) {
    RemoveRecord(s, t);
    delete t;
}

// Runs one due timer's callback with the mutex released; returns with it held again. A periodic
// timer stays queued, at its next deadline, while its callback runs: only one callback runs at
// a time, so nothing looks for a due timer meanwhile.
void Fire(Service& s, Timer* t, bool manual, uint64_t nowNs) {
    s.firing = true;
    t->running = true;
    t->runner = pthread_self();
    s.current = t;
    if (t->periodic) {
        if (manual) {
            t->dueMs += t->delay;
        } else {
            uint64_t period = static_cast<uint64_t>(t->delay) * 1000000u;
            t->dueNs += period;
            if (t->dueNs <= nowNs) t->dueNs += ((nowNs - t->dueNs) / period + 1) * period;
        }
        Postpone(s, t);
    } else {
        // A one-shot timer is spent once it fires; its id dies with the callback.
        Dequeue(s, t);
        t->killed = true;
        tavi::hooks::LedgerAdd("timer", -1);
    }
    UINT id = t->id;
    LPTIMECALLBACK callback = t->callback;
    DWORD_PTR user = t->user;
    pthread_mutex_unlock(&s.mutex);
    callback(id, 0, user, 0, 0);
    pthread_mutex_lock(&s.mutex);
    t->running = false;
    s.current = nullptr;
    s.firing = false;
    // A killed timer has left the queue; one still alive is in it, rebased with the others if
    // the clock changed meanwhile.
    if (t->killed && t->waiters == 0) Free(s, t);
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
        if (tavi::clock::IsManual()) {
            // The clock's listener fires the timers; look again now and then for a real clock.
            timespec until = ToTimespec(tavi::clock::MonotonicNs() + kManualPollNs);
            pthread_cond_timedwait(&s.wake, &s.mutex, &until);
            continue;
        }
        WaitForFiring(s);
        if (s.stopping) break;
        const uint64_t nowNs = tavi::clock::MonotonicNs();
        UseClock(s, false);
        // Every timer due by now, on one reading of the clock.
        bool fired = false;
        while (Timer* due = NextDue(s, false, 0, nowNs)) {
            Fire(s, due, false, nowNs);
            fired = true;
            WaitForFiring(s);
            if (s.stopping) break;
        }
        if (fired) continue;
        uint64_t wake = NextWakeNs(s);
        // Nothing scheduled: sleep until a timer is set (or the clock mode might change).
        timespec until = ToTimespec(wake != 0 ? wake : nowNs + kManualPollNs * 50);
        pthread_cond_timedwait(&s.wake, &s.mutex, &until);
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
        UseClock(s, true);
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
        bool inCallback = s.current != nullptr && pthread_equal(s.current->runner, pthread_self());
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
    // No callback runs any more: the id table, the queues and the records of timers that
    // waves still hold go with the library.
    for (uint32_t i = 0; i < s.slotCount; ++i) delete s.slots[i];
    delete[] s.slots;
    s.slots = nullptr;
    s.slotCount = 0;
    s.records = 0;
    s.current = nullptr;
    for (Queue& q : s.queues) q.Release();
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
    for (uint32_t i = 0; i < s.slotCount; ++i) {
        if (s.slots[i] != nullptr) s.slots[i]->waiters = 0;
    }
    // A callback that ran on another thread at the fork never returns here.
    Timer* t = s.current;
    s.current = nullptr;
    if (t != nullptr) {
        t->running = false;
        // A live one is still queued.
        if (t->killed) Free(s, t);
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
    // Signals blocked here too: a host's handler that ran on this thread would run while it
    // holds the service's mutex or fires a callback, and could deadlock on either.
    bool ok = tavi::platform::StartThread(&s.thread, TimerThread, nullptr);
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
    tavi::hooks::LedgerAdd("timer period", 1);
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
    tavi::hooks::LedgerAdd("timer period", -1);
    return faulted ? armed : TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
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
    timer->manualDomain = tavi::clock::IsManual();
    timer->dueMs = tavi::clock::NowMs() + delay;
    timer->dueNs = tavi::clock::MonotonicNs() + static_cast<uint64_t>(delay) * 1000000u;
    timer->coalesce = resolution >= kCoalesceMinResolution;
    timer->queued = kNotQueued;

    Service& s = TheService();
    pthread_mutex_lock(&s.mutex);
    EnsureConds(s);
    if (!EnsureThread(s) || !ReserveRecord(s)) {
        pthread_mutex_unlock(&s.mutex);
        delete timer;
        return 0;
    }
    AddRecord(s, timer);
    timer->order = ++s.lastOrder;
    // The clock may have changed since the queues last looked.
    UseClock(s, timer->manualDomain);
    Enqueue(s, timer);
    UINT id = timer->id;
    // The timer thread needs waking only when it must wake sooner; under the manual clock it
    // fires nothing.
    if (timer->queued == 0 && !timer->manualDomain) pthread_cond_signal(&s.wake);
    pthread_mutex_unlock(&s.mutex);
    tavi::hooks::LedgerAdd("timer", 1);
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
        Dequeue(s, t);
        tavi::hooks::LedgerAdd("timer", -1);
    }
    bool own = t->running && pthread_equal(t->runner, pthread_self());
    if (!own) {
        ++t->waiters;
        while (t->running) pthread_cond_wait(&s.finished, &s.mutex);
        --t->waiters;
        if (t->waiters == 0) Free(s, t);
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
