// The WinMM timer stand-in: limits, period requests, timers on the manual clock and on the
// timer thread, and the promises of timeKillEvent.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "platform/posix/winmm/winmm_api.h"

namespace {

using tavi::testing::ClockAdvance;
using tavi::testing::ClockUseManual;
using tavi::testing::ClockUseReal;
using tavi::testing::LedgerLive;

// Each test makes the WinMM calls directly, and the callbacks write what they saw into a record
// whose address travels as the timer's user value. On the manual clock no time passes until
// ClockAdvance, which runs the due callbacks before it returns, so exact times can be checked. The
// later tests use the real clock and wait on atomics that the timer thread sets. A fixture test
// must kill its timers and end its periods itself, since TearDown finds live ones in the ledger.
class WinmmTest : public ::testing::Test {
  protected:
    void SetUp() override { tavi::testing::FaultsEnable(); }
    void TearDown() override {
        EXPECT_EQ(LedgerLive("timer"), 0) << "timers left alive";
        EXPECT_EQ(LedgerLive("timer period"), 0) << "timeBeginPeriod without timeEndPeriod";
        tavi::testing::FaultsDisable();
        ClockUseReal();
    }
};

// What a callback saw: the times of its calls and the thread they came on.
struct Record {
    // The plain fields have no lock. On the manual clock the callback runs on the test's own
    // thread; with the timer thread a test must first see the timer killed or finished.
    std::vector<uint32_t> times;
    std::vector<UINT> ids;
    pthread_t thread{};
    std::atomic<int> calls{0};
    UINT killSelf = 0;  // a timer id to kill from inside the callback
    MMRESULT killResult = 0;
};

// The count goes up last, after the other fields are written, so a thread that sees the count
// reach n also sees the record of those n calls. The kill happens inside the callback, where
// waiting for this very call to end would hang.
void CALLBACK Note(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    Record* record = reinterpret_cast<Record*>(user);
    record->times.push_back(timeGetTime());
    record->ids.push_back(id);
    record->thread = pthread_self();
    if (record->killSelf != 0) record->killResult = timeKillEvent(record->killSelf);
    record->calls.fetch_add(1);
}

TEST_F(WinmmTest, DevCapsReportsTheLimitsAndChecksTheRecord) {
    TIMECAPS caps = {7, 7};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);

    TIMECAPS untouched = {7, 7};
    // Four bytes hold just one of the two UINT fields: the size is refused and nothing is written.
    EXPECT_EQ(timeGetDevCaps(&untouched, 4), TIMERR_STRUCT);
    EXPECT_EQ(untouched.wPeriodMin, 7u);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_NOCANDO);

    tavi::testing::FaultArm("timeGetDevCaps", 1, static_cast<int32_t>(TIMERR_NOCANDO));
    EXPECT_EQ(timeGetDevCaps(&untouched, sizeof(untouched)), TIMERR_NOCANDO);
    EXPECT_EQ(untouched.wPeriodMax, 7u);
}

TEST_F(WinmmTest, PeriodRequestsAreCountedAndEndsMustMatchBegins) {
    struct Case {
        UINT period;
        MMRESULT begin;
    };
    // Both limits and the first value beyond each: 1 and 1000000 are taken, 0 and 1000001 are
    // refused.
    const Case cases[] = {{0, TIMERR_NOCANDO},
                          {1, TIMERR_NOERROR},
                          {125, TIMERR_NOERROR},
                          {1000000, TIMERR_NOERROR},
                          {1000001, TIMERR_NOCANDO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(timeBeginPeriod(c.period), c.begin);
        EXPECT_EQ(LedgerLive("timer period"), c.begin == TIMERR_NOERROR ? 1 : 0);
        // A refused begin leaves nothing to end, so the end answers with the same code as the
        // begin.
        EXPECT_EQ(timeEndPeriod(c.period), c.begin);
        EXPECT_EQ(LedgerLive("timer period"), 0);
    }

    // Two begins of one period need two ends; an end of another period matches nothing.
    EXPECT_EQ(timeBeginPeriod(125), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(125), TIMERR_NOERROR);
    // The failed end must not use up one of the two requests of 125, hence the 2 on the next line.
    EXPECT_EQ(timeEndPeriod(100), TIMERR_NOCANDO);
    EXPECT_EQ(LedgerLive("timer period"), 2);
    EXPECT_EQ(timeEndPeriod(125), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(125), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(125), TIMERR_NOCANDO);
}

TEST_F(WinmmTest, RefusedTimersGiveZero) {
    ClockUseManual(1000);
    Record record;
    const DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&record);
    EXPECT_EQ(timeSetEvent(0, 0, Note, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 0, Note, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 10, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 10, Note, user, TIME_PERIODIC | 0x10), 0u);  // an event handle
    tavi::testing::FaultArm("timeSetEvent", 1, 1);
    EXPECT_EQ(timeSetEvent(10, 10, Note, user, TIME_PERIODIC), 0u);
    ClockAdvance(50);
    EXPECT_EQ(record.calls.load(), 0);
    EXPECT_EQ(timeKillEvent(12345), MMSYSERR_INVALPARAM);
}

TEST_F(WinmmTest, PeriodicTimerOnTheManualClockKeepsItsPeriodOnTheAdvancingThread) {
    ClockUseManual(1000);
    Record record;
    UINT id = timeSetEvent(125, 125, Note, reinterpret_cast<DWORD_PTR>(&record),
                           TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(LedgerLive("timer"), 1);
    ClockAdvance(124);
    EXPECT_EQ(record.calls.load(), 0);
    // One advance over many periods still calls once per deadline, with the clock standing at that
    // deadline: 10000 / 125 = 80 calls, the first at 1125 and the last at 11000.
    ClockAdvance(10000 - 124);
    ASSERT_EQ(record.times.size(), 80u);
    for (size_t i = 0; i < record.times.size(); ++i) {
        EXPECT_EQ(record.times[i], 1000 + 125 * (i + 1));
        EXPECT_EQ(record.ids[i], id);
    }
    EXPECT_TRUE(pthread_equal(record.thread, pthread_self()));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    ClockAdvance(500);
    EXPECT_EQ(record.times.size(), 80u);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(WinmmTest, ManualClockWrapsAndTimersFollowIt) {
    // The clock starts 16 ms before its wrap, so the first deadline is 0xFFFFFFF0 + 20 = 4 modulo
    // 2^32 and the second is 24. A plain comparison would take 4 for long past and fire at once.
    ClockUseManual(0xFFFFFFF0u);
    EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
    Record record;
    UINT id = timeSetEvent(20, 20, Note, reinterpret_cast<DWORD_PTR>(&record), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ClockAdvance(40);
    ASSERT_EQ(record.times.size(), 2u);
    EXPECT_EQ(record.times[0], 4u);
    EXPECT_EQ(record.times[1], 24u);
    timeKillEvent(id);
}

TEST_F(WinmmTest, OneShotFiresOnceAndItsIdDies) {
    ClockUseManual(1000);
    Record record;
    UINT id = timeSetEvent(30, 1, Note, reinterpret_cast<DWORD_PTR>(&record), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ClockAdvance(200);
    ASSERT_EQ(record.times.size(), 1u);
    EXPECT_EQ(record.times[0], 1030u);
    // Firing ends a one-shot without a kill: the ledger is empty and the id is unknown.
    EXPECT_EQ(LedgerLive("timer"), 0);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(WinmmTest, TimersGetDistinctIdsAndFireInDeadlineOrder) {
    ClockUseManual(1000);
    Record a;
    Record b;
    // The 7 ms timer is made first so that creation order and firing order differ. At 1021 both
    // are due, as 21 is a multiple of 3 and of 7.
    UINT late = timeSetEvent(7, 7, Note, reinterpret_cast<DWORD_PTR>(&a), TIME_PERIODIC);
    UINT early = timeSetEvent(3, 3, Note, reinterpret_cast<DWORD_PTR>(&b), TIME_PERIODIC);
    ASSERT_NE(late, 0u);
    ASSERT_NE(early, 0u);
    EXPECT_NE(late, early);
    ClockAdvance(21);
    EXPECT_EQ(a.times, (std::vector<uint32_t>{1007, 1014, 1021}));
    EXPECT_EQ(b.times, (std::vector<uint32_t>{1003, 1006, 1009, 1012, 1015, 1018, 1021}));
    timeKillEvent(late);
    timeKillEvent(early);
    // A new timer never takes the id of one that was killed just before.
    UINT next = timeSetEvent(5, 5, Note, reinterpret_cast<DWORD_PTR>(&a), TIME_ONESHOT);
    EXPECT_NE(next, late);
    EXPECT_NE(next, early);
    timeKillEvent(next);
}

// Which timer fired when, across many timers: the user value is the timer's index.
std::vector<std::pair<uint32_t, size_t>> calls;

void CALLBACK Log(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    calls.emplace_back(timeGetTime(), static_cast<size_t>(user));
}

TEST_F(WinmmTest, ManyTimersFireAtTheirOwnDeadlinesInOrderAndKilledOnesNever) {
    ClockUseManual(5000);
    calls.clear();
    // Delays that collide often; one-shots among periodic ones; some killed before the clock
    // moves, some after 100 ms, some never (killed at the end).
    enum Kill { kBefore, kAfter100, kAtEnd };
    struct Case {
        UINT delay;
        bool periodic;
        Kill kill;
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < 300; ++i) {
        // Multiples of 3 are killed first even where i % 5 == 1 holds too: timer 6, for one, is
        // killed before the clock moves.
        Kill kill = i % 3 == 0 ? kBefore : i % 5 == 1 ? kAfter100 : kAtEnd;
        // 37 and 60 share no factor, so each run of 60 timers takes every delay from 1 to 60 once,
        // and the 300 timers put five on each delay. Every fourth timer is a one-shot.
        cases.push_back({static_cast<UINT>(1 + (i * 37) % 60), i % 4 != 0, kill});
    }
    std::vector<UINT> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        UINT id = timeSetEvent(cases[i].delay, 1, Log, i,
                               cases[i].periodic ? TIME_PERIODIC : TIME_ONESHOT);
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    std::vector<UINT> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id twice";

    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].kill == kBefore) {
            EXPECT_EQ(timeKillEvent(ids[i]), TIMERR_NOERROR);
        }
    }
    ClockAdvance(100);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The delays are 60 ms or less, so after 100 ms each one-shot that was not killed has
        // fired.
        if (cases[i].kill != kAfter100) continue;
        // A one-shot that has fired is no timer any more.
        EXPECT_EQ(timeKillEvent(ids[i]), cases[i].periodic ? TIMERR_NOERROR : MMSYSERR_INVALPARAM);
    }
    ClockAdvance(200);
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].kill == kAtEnd && cases[i].periodic) timeKillEvent(ids[i]);
    }

    // Every call in deadline order, the earlier timer first on a tie.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    std::vector<std::vector<uint32_t>> got(cases.size());
    for (const auto& call : calls) got[call.second].push_back(call.first);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> want;
        // The bound is inclusive, since the kill came after the advance that reached it. Timer 1
        // has delay 38 and is killed after 100 ms, so it wants 5038 and 5076; 5114 lies beyond
        // 5100.
        const uint32_t until = cases[i].kill == kAfter100 ? 5100 : 5300;
        if (cases[i].kill != kBefore) {
            for (uint32_t t = 5000 + cases[i].delay; t <= until; t += cases[i].delay) {
                want.push_back(t);
                if (!cases[i].periodic) break;
            }
        }
        EXPECT_EQ(got[i], want);
    }
}

TEST_F(WinmmTest, KillFromTheTimersOwnCallbackReturnsAndStopsIt) {
    ClockUseManual(1000);
    Record record;
    UINT id = timeSetEvent(10, 10, Note, reinterpret_cast<DWORD_PTR>(&record), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    record.killSelf = id;
    ClockAdvance(100);
    // The kill in the call at 1010 cancels the nine periods left in the advance.
    EXPECT_EQ(record.calls.load(), 1);
    EXPECT_EQ(record.killResult, TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(WinmmTest, FaultedTimeGetTimeAnswersTheArmedValue) {
    ClockUseManual(1000);
    // The 2 picks the second call from here: the first and third still read the clock, and the
    // fault is spent after one answer.
    tavi::testing::FaultArm("timeGetTime", 2, 77);
    EXPECT_EQ(timeGetTime(), 1000u);
    EXPECT_EQ(timeGetTime(), 77u);
    EXPECT_EQ(timeGetTime(), 1000u);
}

// ---- The timer thread, on the real clock ------------------------------------------------------

TEST_F(WinmmTest, OneThreadOtherThanTheCallersServesEveryTimer) {
    Record a;
    Record b;
    UINT first = timeSetEvent(2, 1, Note, reinterpret_cast<DWORD_PTR>(&a), TIME_PERIODIC);
    UINT second = timeSetEvent(3, 1, Note, reinterpret_cast<DWORD_PTR>(&b), TIME_ONESHOT);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    while (a.calls.load() < 3 || b.calls.load() < 1) std::this_thread::yield();
    // Killed before a.thread is read, because a timer that still ticks would go on writing it. The
    // one-shot has ended by itself.
    EXPECT_EQ(timeKillEvent(first), TIMERR_NOERROR);
    EXPECT_FALSE(pthread_equal(a.thread, pthread_self()));
    EXPECT_TRUE(pthread_equal(a.thread, b.thread));
    EXPECT_EQ(b.calls.load(), 1);
}

// Flags between the timer thread and the test. The test sets killed after timeKillEvent has
// returned, so a callback that finds it set has begun too late.
struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> afterKill{false};  // a callback began after timeKillEvent returned
    std::atomic<bool> killed{false};
};

void CALLBACK SlowCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    Slow* slow = reinterpret_cast<Slow*>(user);
    if (slow->killed.load()) slow->afterKill.store(true);
    // Cleared before entered is set, so once the test sees entered, finished speaks of this call
    // or a later one, not of an earlier one.
    slow->finished.store(false);
    slow->entered.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    slow->finished.store(true);
}

TEST_F(WinmmTest, KillWaitsForACallbackInProgressOnTheTimerThread) {
    Slow slow;
    UINT id = timeSetEvent(1, 1, SlowCallback, reinterpret_cast<DWORD_PTR>(&slow), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (!slow.entered.load()) std::this_thread::yield();
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    slow.killed.store(true);
    // If the kill had returned during the callback's 30 ms sleep, finished would still be false.
    EXPECT_TRUE(slow.finished.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slow.afterKill.load());
}

struct SelfKill {
    std::atomic<UINT> id{0};
    std::atomic<int> calls{0};
    std::atomic<MMRESULT> result{~0u};
};

// Kills by the id passed in, because on the timer thread the first call may come before
// timeSetEvent has returned the id to the starter. If the kill waited for the running callback
// here, it would wait for itself.
void CALLBACK KillSelfCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    SelfKill* self = reinterpret_cast<SelfKill*>(user);
    self->calls.fetch_add(1);
    self->result.store(timeKillEvent(id));
}

TEST_F(WinmmTest, KillFromOwnCallbackOnTheTimerThreadDoesNotDeadlock) {
    SelfKill self;
    UINT id =
        timeSetEvent(1, 1, KillSelfCallback, reinterpret_cast<DWORD_PTR>(&self), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (self.result.load() == ~0u) std::this_thread::yield();
    EXPECT_EQ(self.result.load(), TIMERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

}  // namespace

namespace {

std::atomic<int> ticksAtExit{0};

void CALLBACK CountAtExit(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    ticksAtExit.fetch_add(1);
}

TEST(WinmmExit, ProcessExitsCleanlyWhileTimersTick) {
    // The timer service stops before the library's unload step and ends its thread. A fresh
    // process: a forked child would have none of the parent's timer thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The timer is left running on purpose: after three ticks its thread is known to be alive, and
    // exit must still end with code 7 instead of hanging or crashing.
    EXPECT_EXIT(
        {
            tavi::testing::ClockUseReal();
            timeSetEvent(1, 1, CountAtExit, 0, TIME_PERIODIC);
            while (ticksAtExit.load() < 3) std::this_thread::yield();
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang answers through __has_feature. The test is nested because a preprocessor without it could
// not parse the call within one condition.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::atomic<int> childTicks{0};

void CALLBACK CountInChild(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    childTicks.fetch_add(1);
}

TEST(WinmmFork, AForkedChildGetsATimerThreadOfItsOwn) {
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a threaded process";
    tavi::testing::ClockUseReal();
    UINT parent = timeSetEvent(1, 1, CountInChild, 0, TIME_PERIODIC);
    ASSERT_NE(parent, 0u);
    while (childTicks.load() < 2) std::this_thread::yield();
    // The fast style forks without starting the program anew, so the child inherits the timer
    // service as it stood, but no timer thread.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The one-shot can add one tick at most, so reaching before + 3 needs the inherited 1 ms timer
    // to tick in the child too. Code 5 says that the new timer was accepted, 6 that it was
    // refused.
    EXPECT_EXIT(
        {
            int before = childTicks.load();
            UINT child = timeSetEvent(2, 1, CountInChild, 0, TIME_ONESHOT);
            while (child != 0 && childTicks.load() < before + 3) std::this_thread::yield();
            std::exit(child != 0 ? 5 : 6);
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_EQ(timeKillEvent(parent), TIMERR_NOERROR);
}

}  // namespace
