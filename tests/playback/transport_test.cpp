// Attach, PlayRange and Detach on the scripted output and the manual clock.
#include "playback_support.h"

namespace tavi::test {
namespace {

using tavi::testing::FaultArm;
using tavi::testing::LedgerLive;

// The tests play waves on a buffer whose cursor moves with the manual clock, so positions and tick
// times come out exact. PlayRange turns its times into a byte range in the wave's state, plus a
// deadline if the start is negative; Attach starts the 125 ms timer whose tick starts what is due
// and stops what has run past the range's end. The tests read that state back, count calls on the
// buffer or arm a fault for a coming call. The volume and pan scales come first and need no wave.
TEST(VolumePanConversion, MapsTheLibraryScalesOntoDirectSoundUnits) {
    struct Row {
        uint32_t value;
        LONG volume;
        LONG pan;
    };
    // The scale is linear: 0x40000000 is a quarter of it, so the volume is -10000 + 10000 / 4 =
    // -7500 and the pan -10000 + 20000 / 4 = -5000. Half the scale is the pan's centre but -5000
    // in volume.
    const Row rows[] = {
        {0, -10000, -10000},         {1, -10000, -10000},     {0x20000000u, -8750, -7500},
        {0x40000000u, -7500, -5000}, {0x7FFFFFFFu, -5000, 0}, {0x80000000u, -5000, 0},
        {0xC0000000u, -2500, 5000},  {0xFFFFFFFFu, 0, 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(ToDirectSoundVolume(row.value), row.volume);
        EXPECT_EQ(ToDirectSoundPan(row.value), row.pan);
    }
}

using TransportTest = PlaybackTest;

TEST_F(TransportTest, PlayRangeTurnsTimesIntoClampedBytePositions) {
    struct Row {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        uint32_t bytes;
        int32_t offsetMs;
        int32_t startMs;
        int32_t endMs;
        int32_t rangeStart;
        int32_t rangeEnd;
        uint32_t delayMs;  // 0: no delayed start
        bool plays;
    };
    // Positions are (time + offset) * bytes per second / 1000, with 250 ms added to the end: 2000
    // ms gives 2250 * 176.4 = 396900. They are clamped to 0 and to the last byte, 1763999 for 10
    // s. A negative start is also a delay: with offset 5000, -2000 waits 2000 ms and begins at
    // 3000 ms, byte 529200. An end of 12173693 + 250 ms still fits a signed 32-bit position; one
    // more does not, and the range stays 0 to 0. At 22050 bytes per second 10 ms is 220.5, rounded
    // to 221.
    const Row rows[] = {
        {"plain range", 44100, 2, 16, 1764000, 0, 1000, 2000, 176400, 396900, 0, true},
        {"delayed start", 44100, 2, 16, 1764000, 0, -500, 3000, 0, 573300, 500, false},
        {"end beyond the sound", 44100, 2, 16, 1764000, 0, 9000, 20000, 1587600, 1763999, 0, true},
        {"reversed range", 44100, 2, 16, 1764000, 0, 2000, 1000, 352800, 220500, 0, false},
        {"largest end that fits", 44100, 2, 16, 1764000, 0, 0, 12173693, 0, 1763999, 0, true},
        {"end that overflows", 44100, 2, 16, 1764000, 0, 0, 12173694, 0, 0, 0, false},
        {"halves round up", 22050, 1, 8, 220500, 0, 10, 20, 221, 5954, 0, true},
        {"time offset", 44100, 2, 16, 1764000, 1000, 0, 500, 176400, 308700, 0, true},
        {"offset and delay", 44100, 2, 16, 1764000, 5000, -2000, 10000, 529200, 1763999, 2000,
         false},
        {"start beyond the sound", 44100, 2, 16, 1764000, 0, 12000, 13000, 1763999, 1763999, 0,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WaveObject* wave =
            MakeWave(PcmFormat(row.rate, row.channels, row.bits), row.bytes, row.offsetMs);
        ASSERT_NE(wave, nullptr);
        // These waves are not attached, so no tick can use up the deadline before it is checked.
        uint32_t now = Now();
        EXPECT_EQ(wave->PlayRange(wave, row.startMs, row.endMs), nullptr);
        WaveState* state = StateOf(wave);
        EXPECT_EQ(state->rangeStart, row.rangeStart);
        EXPECT_EQ(state->rangeEnd, row.rangeEnd);
        EXPECT_EQ(state->startDeadline, row.delayMs == 0 ? 0u : now + row.delayMs);
        EXPECT_EQ(IsPlaying(wave), row.plays);
        if (row.plays) {
            EXPECT_EQ(PlayCursor(wave), static_cast<DWORD>(row.rangeStart));
        }
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, TickStopsOnlyOnceThePlayCursorIsBeyondTheEnd) {
    // One-byte frames, so that the cursor can sit on any byte.
    WaveObject* wave = MakeWave(PcmFormat(44100, 1, 8), 441000);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 1000, 2000), nullptr);
    ASSERT_EQ(StateOf(wave)->rangeEnd, 99225);

    // The watch runs on a parked buffer too, and stops it again each time: count the Stops.
    ParkCursor(wave, 99225);
    uint64_t stops = Calls("IDirectSoundBuffer::Stop");
    Advance(125);
    EXPECT_EQ(Calls("IDirectSoundBuffer::Stop"), stops) << "a cursor at the end is not beyond it";
    // One byte further the comparison, which is strict, holds for the first time.
    ParkCursor(wave, 99226);
    stops = Calls("IDirectSoundBuffer::Stop");
    Advance(125);
    EXPECT_EQ(Calls("IDirectSoundBuffer::Stop"), stops + 1);
    Advance(125);
    EXPECT_EQ(Calls("IDirectSoundBuffer::Stop"), stops + 2)
        << "the watch does not look at the status";
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, PlayingRangeStopsAtTheFirstTickPastItsEnd) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 1000, 2000), nullptr);
    // The cursor reaches 396900 (2250 ms of sound) after 1250 ms, exactly at a tick.
    Advance(1250);
    EXPECT_TRUE(IsPlaying(wave));
    EXPECT_EQ(PlayCursor(wave), 396900u);
    // The tick at 1250 ms saw the cursor equal to the end and let it play, so the stop waits for
    // the tick at 1375 ms.
    Advance(124);
    EXPECT_TRUE(IsPlaying(wave));
    Advance(1);
    EXPECT_FALSE(IsPlaying(wave));

    // The timer keeps ticking: the next range needs no new Attach.
    EXPECT_NE(StateOf(wave)->timerId, 0u);
    ASSERT_EQ(wave->PlayRange(wave, 0, 100), nullptr);
    Advance(2000);
    EXPECT_FALSE(IsPlaying(wave));
    // The range ends at 350 * 176.4 = 61740. The first tick past it may come up to 125 ms later,
    // and 177 is the 176.4 bytes per ms rounded up.
    EXPECT_GT(PlayCursor(wave), 61740u);
    EXPECT_LT(PlayCursor(wave), 61740u + 125 * 177);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, DelayedStartBeginsAtTheFirstTickAtOrAfterItsDeadline) {
    struct Row {
        int32_t startMs;
        uint32_t startsAfterMs;  // the first tick whose time is at or past the deadline
    };
    // Ticks come every 125 ms from the Attach; a deadline equal to a tick's time is due.
    const Row rows[] = {{-1, 125}, {-125, 125}, {-126, 250}, {-500, 500}, {-501, 625}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.startMs);
        WaveObject* wave = TenSeconds();
        ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, row.startMs, 3000), nullptr);
        // The wave was attached and given its range at the same clock time, so ticks and deadline
        // count from one origin: a 126 ms delay misses the tick at 125 and starts at 250.
        Advance(row.startsAfterMs - 1);
        EXPECT_FALSE(IsPlaying(wave));
        EXPECT_NE(StateOf(wave)->startDeadline, 0u);
        Advance(1);
        EXPECT_TRUE(IsPlaying(wave));
        EXPECT_EQ(StateOf(wave)->startDeadline, 0u);
        // Started from byte 0 in this step: at most that one millisecond has been played.
        EXPECT_LE(PlayCursor(wave), 177u);
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, DeadlinesNearTheEndsOfTheClock) {
    struct Row {
        const char* name;
        uint32_t clockMs;
        int32_t startMs;
        uint32_t startsAfterMs;  // the first tick at or past the deadline
    };
    // The delay holds wherever the clock stands: across its wrap, across the crossing of
    // 0x80000000, and for a deadline that comes out as 0 (which would mean "none pending"),
    // which is due a millisecond later. Ticks come every 125 ms from the Attach.
    const Row rows[] = {
        {"unsigned wrap", 0xFFFFFF00u, -500, 500},
        {"signed wrap", 0x7FFFFF00u, -512, 625},
        {"just below the signed wrap", 0x7FFFFF80u, -250, 250},
        {"deadline 0", 0xFFFFFE0Cu, -500, 625},
    };
    // Worked through: 0xFFFFFF00 + 500 wraps to 244 and is met by the tick at 500 ms. 0x7FFFFF00 +
    // 512 is 0x80000100, which the tick at 500 misses and the one at 625 meets. 0xFFFFFE0C + 500
    // would be 0 and moves on by 1 ms, so the tick at 500 comes too early and the one at 625
    // starts it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the Attach, so that the ticks and the deadline both count from this time.
        tavi::testing::ClockUseManual(row.clockMs);
        WaveObject* wave = TenSeconds();
        ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, row.startMs, 3000), nullptr);
        EXPECT_NE(StateOf(wave)->startDeadline, 0u) << "a start is pending";
        Advance(row.startsAfterMs - 1);
        EXPECT_FALSE(IsPlaying(wave));
        Advance(1);
        EXPECT_TRUE(IsPlaying(wave));
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, DelayedStartStopsAPlayingBufferAtOnce) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 4000, 8000), nullptr);
    ASSERT_TRUE(IsPlaying(wave));
    ASSERT_EQ(wave->PlayRange(wave, -500, 3000), nullptr);
    EXPECT_FALSE(IsPlaying(wave));
    EXPECT_EQ(StateOf(wave)->rangeStart, 0);
    // The new range is stored at once, not when the delay ends: (3000 + 250) * 176.4 = 573300.
    EXPECT_EQ(StateOf(wave)->rangeEnd, 573300);
    Advance(500);
    EXPECT_TRUE(IsPlaying(wave));
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, EmptyDelayedRangeClearsTheDeadlineAndPlaysNothing) {
    // With an offset of -2000 ms both ends fall before the sound and clamp to byte 0.
    WaveObject* wave = TenSeconds(-2000);
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, -100, 1000), nullptr);
    // The end is 1000 + 250 - 2000 = -750 ms, which clamps to 0, as does the start.
    ASSERT_EQ(StateOf(wave)->rangeStart, 0);
    ASSERT_EQ(StateOf(wave)->rangeEnd, 0);
    ASSERT_NE(StateOf(wave)->startDeadline, 0u);
    // Taken before the tick, to show that an empty range clears the deadline without moving the
    // buffer's position or starting it.
    uint64_t positions = Calls("IDirectSoundBuffer::SetCurrentPosition");
    uint64_t plays = Calls("IDirectSoundBuffer::Play");
    Advance(125);
    EXPECT_EQ(StateOf(wave)->startDeadline, 0u);
    EXPECT_EQ(Calls("IDirectSoundBuffer::SetCurrentPosition"), positions);
    EXPECT_EQ(Calls("IDirectSoundBuffer::Play"), plays);
    EXPECT_FALSE(IsPlaying(wave));
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, FailingPositionInTheTickLosesTheStart) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, -100, 3000), nullptr);
    // Armed after PlayRange so that the fault hits the tick's own call. The deadline is cleared
    // although the start failed, so no later tick tries again.
    FaultArm("IDirectSoundBuffer::SetCurrentPosition", 1, DSERR_INVALIDCALL);
    Advance(125);
    EXPECT_EQ(StateOf(wave)->startDeadline, 0u);
    EXPECT_FALSE(IsPlaying(wave));
    Advance(500);
    EXPECT_FALSE(IsPlaying(wave));
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, LateTickOfAReplacedTimerDoesNothing) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    UINT oldId = StateOf(wave)->timerId;
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    UINT newId = StateOf(wave)->timerId;
    ASSERT_NE(oldId, newId);
    EXPECT_EQ(LedgerLive("timer"), 1);
    EXPECT_EQ(LedgerLive("timer period"), 1);

    // A due start, then a tick that still carries the old timer's id.
    ASSERT_EQ(wave->PlayRange(wave, -1, 3000), nullptr);
    // After 1 ms the start is due, but the timer's next tick is still 124 ms off, which leaves the
    // outcome to the ticks made by hand below.
    Advance(1);
    ServiceTick(oldId, 0, reinterpret_cast<DWORD_PTR>(wave), 0, 0);
    EXPECT_FALSE(IsPlaying(wave));
    // The deadline still stands, so the stale tick took nothing away from the current timer.
    EXPECT_NE(StateOf(wave)->startDeadline, 0u);
    ServiceTick(newId, 0, reinterpret_cast<DWORD_PTR>(wave), 0, 0);
    EXPECT_TRUE(IsPlaying(wave));
    ServiceTick(newId, 0, 0, 0, 0);  // no wave: nothing to reach
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, DetachKeepsAPendingStartForTheNextAttach) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, -300, 2000), nullptr);
    // Detach stops the timer but leaves the deadline as an absolute clock time. It is 700 ms
    // overdue when the wave is attached again, so the first new tick, 125 ms later, starts the
    // sound.
    uint32_t deadline = StateOf(wave)->startDeadline;
    ASSERT_EQ(wave->Detach(wave), nullptr);
    EXPECT_EQ(StateOf(wave)->timerId, 0u);
    EXPECT_EQ(LedgerLive("timer"), 0);
    EXPECT_EQ(LedgerLive("timer period"), 0);
    Advance(1000);
    EXPECT_FALSE(IsPlaying(wave));
    EXPECT_EQ(StateOf(wave)->startDeadline, deadline);

    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    Advance(124);
    EXPECT_FALSE(IsPlaying(wave));
    Advance(1);
    EXPECT_TRUE(IsPlaying(wave));
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, WithoutATimerTheBufferPlaysOnToItsOwnEnd) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->PlayRange(wave, 9000, 9100), nullptr);
    // The range ends after 350 ms, but without Attach no tick looks at it; the buffer stops when
    // the 1000 ms left of its 10 s are played.
    Advance(600);
    EXPECT_TRUE(IsPlaying(wave));
    Advance(500);
    EXPECT_FALSE(IsPlaying(wave));
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, StopRequestsKeepTheRangeAndCancelAPendingStart) {
    // Both 0 and a negative end ask for a stop, whatever the start.
    for (int32_t endMs : {0, -1}) {
        SCOPED_TRACE(endMs);
        WaveObject* wave = TenSeconds();
        ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, 1000, 2000), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, 5000, endMs), nullptr);
        EXPECT_FALSE(IsPlaying(wave));
        EXPECT_EQ(StateOf(wave)->rangeStart, 176400);
        EXPECT_EQ(StateOf(wave)->rangeEnd, 396900);

        // This call replaces the range and sets a deadline; the stop request after it must clear
        // that deadline, or the sound would start within the 1000 ms below.
        ASSERT_EQ(wave->PlayRange(wave, -200, 3000), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, -200, endMs), nullptr);
        EXPECT_EQ(StateOf(wave)->startDeadline, 0u);
        Advance(1000);
        EXPECT_FALSE(IsPlaying(wave));
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, PlayRangeOnAPlayingWaveRepositionsWithoutPlay) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 1000, 5000), nullptr);
    Advance(10);
    uint64_t plays = Calls("IDirectSoundBuffer::Play");
    // On a stopped wave a reversed range plays nothing. On a playing one the cursor still moves to
    // 2000 * 176.4 = 352800, and the sound goes on until a tick sees it past the end at 220500.
    ASSERT_EQ(wave->PlayRange(wave, 2000, 1000), nullptr);
    EXPECT_EQ(Calls("IDirectSoundBuffer::Play"), plays);
    EXPECT_EQ(PlayCursor(wave), 352800u);
    EXPECT_EQ(StateOf(wave)->rangeEnd, 220500);
    Advance(115);  // the next tick finds the cursor beyond the new end
    EXPECT_FALSE(IsPlaying(wave));

    // A failing reposition is reported, and the range is stored all the same.
    ASSERT_EQ(wave->PlayRange(wave, 0, 5000), nullptr);
    FaultArm("IDirectSoundBuffer::SetCurrentPosition", 1, DSERR_INVALIDPARAM);
    EXPECT_EQ(wave->PlayRange(wave, 3000, 4000), status::kInvalidParam);
    // This is 3000 * 176.4: the new start is in the state although the buffer did not move there.
    EXPECT_EQ(StateOf(wave)->rangeStart, 529200);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, PlayRangeFailuresOnAStoppedWave) {
    struct Row {
        const char* call;
        HRESULT result;
        Status message;
        bool plays;
    };
    const Row rows[] = {
        {"IDirectSoundBuffer::SetCurrentPosition", DSERR_INVALIDPARAM, status::kInvalidParam,
         false},
        {"IDirectSoundBuffer::Play", DSERR_BUFFERLOST, status::kBufferLost, false},
        {"IDirectSoundBuffer::GetStatus", DSERR_GENERIC, nullptr, false},  // nothing done
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        WaveObject* wave = TenSeconds();
        // The fault takes the next call of that name, the one inside PlayRange, so IsPlaying
        // further down reads the real status again.
        FaultArm(row.call, 1, row.result);
        EXPECT_EQ(wave->PlayRange(wave, 1000, 2000), row.message);
        EXPECT_EQ(IsPlaying(wave), row.plays);
        // A failed status read gives up before the range is stored, yet reports no error; the
        // other two failures come after it is stored.
        EXPECT_EQ(StateOf(wave)->rangeStart, row.message == nullptr ? 0 : 176400);
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, NullArgumentsAndMissingPieces) {
    WaveObject* wave = TenSeconds();
    EXPECT_EQ(Attach(nullptr, SomeWindow()), status::kNullPointer);
    EXPECT_EQ(wave->Attach(wave, nullptr), status::kNullPointer);
    EXPECT_EQ(PlayRange(nullptr, 0, 100), status::kNullPointer);
    EXPECT_EQ(Detach(nullptr), status::kNullPointer);
    EXPECT_EQ(StartServiceTimer(nullptr, 125, ServiceTick), 0);

    // A record without its state is refused, never followed.
    WaveObject hollow = *wave;
    // Cleared in the copy alone; the real wave keeps its state for the Close.
    hollow.state = nullptr;
    EXPECT_EQ(Detach(&hollow), status::kNullPointer);
    EXPECT_EQ(Attach(&hollow, SomeWindow()), status::kNullPointer);
    EXPECT_EQ(PlayRange(&hollow, 0, 100), status::kNullPointer);
    EXPECT_EQ(StartServiceTimer(&hollow, 125, ServiceTick), 0);
    // The tick has no result to check, so the point here is that it comes back at all from a wave
    // without state.
    ServiceTick(1, 0, reinterpret_cast<DWORD_PTR>(&hollow), 0, 0);
    EXPECT_EQ(LedgerLive("timer"), 0);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, AttachFailures) {
    struct Row {
        const char* call;
        int32_t result;
        Status message;
    };
    const Row rows[] = {
        {"IDirectSound::SetCooperativeLevel", DSERR_INVALIDPARAM, status::kInvalidParam},
        {"IDirectSoundBuffer::SetVolume", DSERR_CONTROLUNAVAIL, status::kVolumePanFailed},
        {"IDirectSoundBuffer::SetPan", DSERR_CONTROLUNAVAIL, status::kVolumePanFailed},
        {"timeSetEvent", 1, status::kTimerFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        WaveObject* wave = TenSeconds();
        FaultArm(row.call, 1, row.result);
        EXPECT_EQ(wave->Attach(wave, SomeWindow()), row.message);
        EXPECT_EQ(StateOf(wave)->timerId, 0u);
        EXPECT_EQ(LedgerLive("timer"), 0);
        // When the timer cannot be set, the period request made just before it must be withdrawn
        // too.
        EXPECT_EQ(LedgerLive("timer period"), 0);

        // A wave attached before keeps its timer when a later Attach fails before the start.
        ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
        UINT running = StateOf(wave)->timerId;
        FaultArm(row.call, 1, row.result);
        EXPECT_EQ(wave->Attach(wave, SomeWindow()), row.message);
        // The first three failures come before the old timer is touched; a failed timeSetEvent
        // comes after the kill, so the wave is left with no timer at all.
        if (row.message == status::kTimerFailed) {
            EXPECT_EQ(StateOf(wave)->timerId, 0u) << "the old timer was killed before the start";
        } else {
            EXPECT_EQ(StateOf(wave)->timerId, running);
        }
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, AttachAppliesTheLibraryVolumeAndPanAndBindsTheWindow) {
    WaveObject* first = TenSeconds();
    WaveObject* second = TenSeconds();
    // Set through one wave and read back from the other: the values are shared, and Attach puts
    // them on the buffer of the wave it is given.
    ASSERT_EQ(first->SetVolumePan(first, 0x40000000u, 0xC0000000u), nullptr);
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xBEEF));
    ASSERT_EQ(second->Attach(second, window), nullptr);
    EXPECT_EQ(tavi::testing::ScriptLastCooperativeWindow(), window);
    // Starts at 1, above the DirectSound volume range, which ends at 0, so a value that was not
    // written shows.
    LONG volume = 1;
    LONG pan = 1;
    ASSERT_EQ(BufferOf(second)->GetVolume(&volume), DS_OK);
    ASSERT_EQ(BufferOf(second)->GetPan(&pan), DS_OK);
    EXPECT_EQ(volume, -7500);
    EXPECT_EQ(pan, 5000);
    EXPECT_EQ(first->Close(first), nullptr);
    EXPECT_EQ(second->Close(second), nullptr);
}

TEST_F(TransportTest, EveryPeriodRequestIsWithdrawn) {
    WaveObject* wave = TenSeconds();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    EXPECT_EQ(LedgerLive("timer"), 1);
    EXPECT_EQ(LedgerLive("timer period"), 1);
    EXPECT_EQ(StateOf(wave)->timerPeriod, 125u);
    EXPECT_EQ(wave->Detach(wave), nullptr);
    EXPECT_EQ(LedgerLive("timer period"), 0);
    EXPECT_EQ(StateOf(wave)->timerPeriod, 125u) << "killing leaves the period";
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    EXPECT_EQ(wave->Close(wave), nullptr);  // the fixture checks the ledger afterwards
}

TEST_F(TransportTest, RestartKillsTheOldTimerWithItsOwnPeriodFirst) {
    WaveObject* wave = TenSeconds();
    // A period other than Attach's 125 lets the ledger tell whether the right request was ended.
    ASSERT_EQ(StartServiceTimer(wave, 50, ServiceTick), 1);
    UINT old = StateOf(wave)->timerId;
    tavi::testing::FaultsEnable();  // a fresh call log
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    std::vector<std::string> timerCalls;
    for (const std::string& call : tavi::testing::CallLog()) {
        // timeGetTime is left out because clock reads may fall anywhere between the timer calls.
        if (call.rfind("time", 0) == 0 && call != "timeGetTime") timerCalls.push_back(call);
    }
    // timeEndPeriod must run while the state still holds 50; once the new period is stored, an end
    // of 125 would match no request and leave the 50 open.
    EXPECT_EQ(timerCalls,
              (std::vector<std::string>{"timeKillEvent", "timeEndPeriod", "timeGetDevCaps",
                                        "timeBeginPeriod", "timeSetEvent"}));
    // The end of period 50 matched its begin: only the new request of 125 is left.
    EXPECT_EQ(LedgerLive("timer period"), 1);
    EXPECT_EQ(LedgerLive("timer"), 1);
    EXPECT_NE(StateOf(wave)->timerId, old);
    EXPECT_EQ(StateOf(wave)->timerPeriod, 125u);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(TransportTest, TimerPeriodIsClampedToTheDeviceLimits) {
    struct Row {
        uint32_t requested;
        uint32_t period;
        bool capsFail;
        int started;
    };
    const Row rows[] = {
        {125, 125, false, 1},
        {0, 1, false, 1},
        {1, 1, false, 1},
        {1000000, 1000000, false, 1},
        {2000000, 1000000, false, 1},
        {125, 0, true, 0},  // no limits: every period becomes 0, which no timer takes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested);
        WaveObject* wave = TenSeconds();
        if (row.capsFail) FaultArm("timeGetDevCaps", 1, static_cast<int32_t>(TIMERR_NOCANDO));
        EXPECT_EQ(StartServiceTimer(wave, row.requested, ServiceTick), row.started);
        EXPECT_EQ(StateOf(wave)->timerPeriod, row.period);
        // `started` is 0 or 1 and so doubles as the count of live timers and period requests.
        EXPECT_EQ(LedgerLive("timer"), row.started);
        EXPECT_EQ(LedgerLive("timer period"), row.started);
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(TransportTest, DetachStopsTheBufferAndReportsStop) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->PlayRange(wave, 0, 5000), nullptr);
    EXPECT_EQ(wave->Detach(wave), nullptr);  // no timer: still stops
    EXPECT_FALSE(IsPlaying(wave));
    // This Detach calls Stop on a buffer that is already stopped, and the failure of that call is
    // what Detach returns.
    FaultArm("IDirectSoundBuffer::Stop", 1, DSERR_BUFFERLOST);
    EXPECT_EQ(wave->Detach(wave), status::kBufferLost);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
}  // namespace tavi::test
