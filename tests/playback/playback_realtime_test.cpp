// Playback on the null driver in real time, and a stress of host calls against ticking timers
// (meant for the ThreadSanitizer build). Tolerances are loose: the machine is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "playback/playback.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

using Clock = std::chrono::steady_clock;

// Times are taken on the steady clock, which no change of the system time can move. The first two
// tests poll a wave's playing state from such a start point, with a lower bound somewhat under the
// computed time and an upper one a tick and 200 ms above it. The stress test instead lets four
// threads call into their own waves while a fast counting tick runs, then closes the waves and
// counts ticks that still arrive for a closed one.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class RealTimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UnloadLibrary();
        tavi::testing::ClockUseReal();
    }
    // Unloads first, so that what the library itself holds is given back before the ledger is
    // read.
    void TearDown() override {
        UnloadLibrary();
        EXPECT_EQ(tavi::testing::LedgerReport(), "") << "platform objects left alive";
    }

    static WaveObject* Silence(uint32_t ms) {
        PCMWAVEFORMAT format = PcmFormat(44100, 2, 16);
        std::vector<uint8_t> samples(static_cast<size_t>(format.wf.nAvgBytesPerSec) * ms / 1000);
        return AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
    }

    static bool Playing(WaveObject* wave) {
        WaveInfo info;
        EXPECT_EQ(wave->GetInfo(wave, &info), nullptr);
        return info.playing != 0;
    }

    // Polls until the wave's playing state is `playing`; the time taken, or -1 after `limitMs`.
    static int64_t WaitFor(WaveObject* wave, bool playing, Clock::time_point since,
                           int64_t limitMs) {
        // Both the limit and the result count from `since`, not from the call. The -1 fails the
        // lower bound that each caller checks, so a timeout needs no test of its own.
        while (MsSince(since) < limitMs) {
            if (Playing(wave) == playing) return MsSince(since);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    static HWND Window() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x77)); }
};

TEST_F(RealTimeTest, RangeStopsWithinATickOfItsEndPlusTheMargin) {
    WaveObject* wave = Silence(2000);
    ASSERT_NE(wave, nullptr);
    // Attach starts the 125 ms tick that stops the range; without it the buffer would run to the
    // end of its 2000 ms.
    ASSERT_EQ(wave->Attach(wave, Window()), nullptr);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(wave->PlayRange(wave, 0, 200), nullptr);
    EXPECT_TRUE(Playing(wave));
    // The end is 450 ms of sound in; the first tick past it stops the buffer.
    int64_t stoppedAfter = WaitFor(wave, false, start, 3000);
    // A margin of 250 ms is added to the requested end of 200 ms, giving 450; the bounds are 445
    // and 450 + 125 + 200 = 775.
    EXPECT_GE(stoppedAfter, 445);
    EXPECT_LE(stoppedAfter, 450 + 125 + 200);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(RealTimeTest, DelayedStartBeginsAfterItsDelay) {
    WaveObject* wave = Silence(2000);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->Attach(wave, Window()), nullptr);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(wave->PlayRange(wave, -300, 100), nullptr);
    int64_t startedAfter = WaitFor(wave, true, start, 3000);
    EXPECT_GE(startedAfter, 295);
    EXPECT_LE(startedAfter, 300 + 125 + 200);
    // From its start it plays 350 ms of sound and stops at the next tick.
    Clock::time_point began = Clock::now();
    int64_t stoppedAfter = WaitFor(wave, false, began, 3000);
    EXPECT_GE(stoppedAfter, 300);
    EXPECT_LE(stoppedAfter, 350 + 125 + 200);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

// ---- Stress -----------------------------------------------------------------------------------

constexpr int kWaves = 4;

struct StressSlot {
    std::atomic<DWORD_PTR> wave{0};
    std::atomic<bool> closed{false};
};
StressSlot stressSlots[kWaves];
std::atomic<uint64_t> stressTicks{0};
std::atomic<uint64_t> ticksAfterClose{0};

// A fast tick in front of the real one, noting any tick that comes for a closed wave.
void CALLBACK CountingTick(UINT id, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                           DWORD_PTR reserved2) {
    stressTicks.fetch_add(1);
    for (StressSlot& slot : stressSlots) {
        if (slot.wave.load() == user && slot.closed.load()) ticksAfterClose.fetch_add(1);
    }
    ServiceTick(id, message, user, reserved1, reserved2);
}

// The fixed seed repeats the sequence of calls but not how they fall between the ticks. Results
// are ignored, since a refused or failed call is acceptable here.
void Hammer(WaveObject* wave, unsigned seed, int operations) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    // Negative starts give delayed starts, ends of 0 or less are stop requests, and values over
    // 1000 lie past the one second of sound.
    std::uniform_int_distribution<int32_t> time(-150, 1500);
    for (int i = 0; i < operations; ++i) {
        int op = pick(random);
        if (op < 40) {
            wave->PlayRange(wave, time(random), time(random));
        } else if (op < 50) {
            wave->Detach(wave);
        } else if (op < 55) {
            wave->Attach(wave, reinterpret_cast<HWND>(static_cast<uintptr_t>(seed + 1)));
        } else if (op < 65) {
            // Attach puts its own 125 ms timer in place, so this brings the 1 ms counting tick
            // back.
            StartServiceTimer(wave, 1, CountingTick);
        } else if (op < 80) {
            wave->SetVolumePan(wave, static_cast<uint32_t>(random()),
                               static_cast<uint32_t>(random()));
        } else if (op < 95) {
            WaveInfo info;
            wave->GetInfo(wave, &info);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
}

TEST_F(RealTimeTest, HostCallsAgainstTickingTimersThenClose) {
    for (StressSlot& slot : stressSlots) {
        slot.wave.store(0);
        slot.closed.store(false);
    }
    stressTicks.store(0);
    ticksAfterClose.store(0);
    WaveObject* waves[kWaves];
    for (int i = 0; i < kWaves; ++i) {
        waves[i] = Silence(1000);
        ASSERT_NE(waves[i], nullptr);
        stressSlots[i].wave.store(reinterpret_cast<DWORD_PTR>(waves[i]));
        ASSERT_EQ(StartServiceTimer(waves[i], 1, CountingTick), 1);
    }
    std::vector<std::thread> hosts;
    for (int i = 0; i < kWaves; ++i) hosts.emplace_back(Hammer, waves[i], 1234u + i, 12000);
    for (std::thread& host : hosts) host.join();

    // Close each while its timer (and the others') still ticks.
    for (int i = 0; i < kWaves; ++i) {
        // The last calls of Hammer may have left the wave detached or on the slow timer; this
        // makes sure that Close meets a 1 ms tick.
        StartServiceTimer(waves[i], 1, CountingTick);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(waves[i]->Close(waves[i]), nullptr);
        // Set after Close has returned: ticks during Close are allowed, later ones are not.
        stressSlots[i].closed.store(true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(stressTicks.load(), 0u);
    EXPECT_EQ(ticksAfterClose.load(), 0u);
    EXPECT_EQ(tavi::testing::LedgerLive("timer"), 0);
    EXPECT_EQ(tavi::testing::LedgerLive("timer period"), 0);
}

}  // namespace
}  // namespace tavi::test
