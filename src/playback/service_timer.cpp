// The per-wave service timer: starting and killing it, and its tick.
//
// The tick and the host's PlayRange take the wave's lock, so a tick sees a range whole, before
// or after a PlayRange. timerId is read and written under that lock too. Killing never holds
// the lock while it waits: timeKillEvent waits for a tick in progress, and that tick may be
// waiting for the lock.
#include "playback/playback.h"

#include <cstdlib>
#include <cstring>

namespace tavi {

namespace {

// Every state whose timer may run, so that the unload can kill each one before the library's
// code goes: a tick that came after it would run into unmapped memory. The table is freed when
// it empties, so that nothing of it outlives the last timer.
platform::WaveLock timedLock;
struct TimedWave {
    WaveState* state;
};
TimedWave* timed = nullptr;
size_t timedCount = 0;
size_t timedCapacity = 0;

bool AddTimed(WaveState* state) {
    platform::WaveLockGuard guard(&timedLock);
    for (size_t i = 0; i < timedCount; ++i) {
        if (timed[i].state == state) return true;
    }
    if (timedCount == timedCapacity) {
        const size_t capacity = timedCapacity == 0 ? 16 : timedCapacity * 2;
        TimedWave* grown = static_cast<TimedWave*>(std::malloc(capacity * sizeof(TimedWave)));
        if (grown == nullptr) return false;
        if (timedCount != 0) std::memcpy(grown, timed, timedCount * sizeof(TimedWave));
        std::free(static_cast<void*>(timed));
        timed = grown;
        timedCapacity = capacity;
    }
    timed[timedCount++].state = state;
    return true;
}

void RemoveTimed(WaveState* state) {
    platform::WaveLockGuard guard(&timedLock);
    for (size_t i = 0; i < timedCount; ++i) {
        if (timed[i].state != state) continue;
        timed[i] = timed[--timedCount];
        if (timedCount == 0) {
            std::free(static_cast<void*>(timed));
            timed = nullptr;
            timedCapacity = 0;
        }
        return;
    }
}

}  // namespace

int StartServiceTimer(WaveObject* wave, uint32_t periodMs, LPTIMECALLBACK tick) {
    if (wave == nullptr || StateOf(wave) == nullptr) return 0;
    WaveState* state = StateOf(wave);
    KillServiceTimer(state);
    // Listed before it can run: a timer that the unload could not find is never set.
    if (!AddTimed(state)) return 0;

    // A failed query leaves both limits at 0, and every period then becomes 0.
    TIMECAPS caps;
    caps.wPeriodMin = 0;
    caps.wPeriodMax = 0;
    timeGetDevCaps(&caps, sizeof(TIMECAPS));
    uint32_t period = periodMs;
    if (period < caps.wPeriodMin) {
        period = caps.wPeriodMin;
    } else if (period > caps.wPeriodMax) {
        period = caps.wPeriodMax;
    }
    timeBeginPeriod(period);

    UINT id;
    UINT replaced = 0;
    uint32_t replacedPeriod = 0;
    {
        // Holding the lock while the timer is set keeps its first tick from reading timerId
        // before it is stored; setting a timer never waits for a callback.
        platform::WaveLockGuard guard(&state->lock);
        // TIME_KILL_SYNCHRONOUS: WinMM only promises that no callback runs once timeKillEvent
        // has returned when the timer is set with it, and Close frees the wave right after.
        id = timeSetEvent(period, period, tick, reinterpret_cast<DWORD_PTR>(wave),
                          TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
        if (id != 0) {
            // Another thread's Attach on this wave may have started a timer meanwhile.
            replaced = state->timerId;
            replacedPeriod = state->timerPeriod;
            state->timerId = id;
            state->timerPeriod = period;
        } else if (state->timerId == 0) {
            state->timerPeriod = period;
        }
    }
    if (replaced != 0) {
        timeKillEvent(replaced);
        timeEndPeriod(replacedPeriod);
    }
    if (id != 0) return 1;
    // Every timeBeginPeriod keeps its timeEndPeriod.
    timeEndPeriod(period);
    // Off the list, unless another thread's Attach has a timer running on this wave.
    bool running;
    {
        platform::WaveLockGuard guard(&state->lock);
        running = state->timerId != 0;
    }
    if (!running) RemoveTimed(state);
    return 0;
}

void KillServiceTimer(WaveState* state) {
    UINT id;
    uint32_t period;
    {
        // Cleared first, so that a tick of the dying timer that gets the lock does nothing.
        platform::WaveLockGuard guard(&state->lock);
        id = state->timerId;
        period = state->timerPeriod;
        state->timerId = 0;
    }
    if (id != 0) {
        timeKillEvent(id);
        timeEndPeriod(period);
    }
    RemoveTimed(state);
}

void KillEveryServiceTimer() {
    for (;;) {
        WaveState* state = nullptr;
        {
            platform::WaveLockGuard guard(&timedLock);
            if (timedCount == 0) return;
            state = timed[timedCount - 1].state;
        }
        // Takes the state off the list.
        KillServiceTimer(state);
    }
}

void CALLBACK ServiceTick(UINT timerId, UINT /*message*/, DWORD_PTR user, DWORD_PTR /*reserved1*/,
                          DWORD_PTR /*reserved2*/) {
    WaveObject* wave = reinterpret_cast<WaveObject*>(user);
    if (wave == nullptr || StateOf(wave) == nullptr) return;
    WaveState* state = StateOf(wave);
    platform::WaveLockGuard guard(&state->lock);

    // A late tick of a replaced or killed timer does nothing.
    if (timerId != state->timerId) return;
    OutputDevice* device = CurrentDevice();
    if (device == nullptr || device->directSound == nullptr) return;
    IDirectSoundBuffer* buffer = state->buffer;
    if (buffer == nullptr) return;

    if (state->startDeadline != 0) {
        DWORD now = timeGetTime();
        // The clock wraps: the difference tells which comes first, wherever the two lie.
        if (static_cast<int32_t>(state->startDeadline - now) > 0) return;
        // The pending start is spent whatever follows.
        state->startDeadline = 0;
        if (state->rangeStart >= state->rangeEnd) return;
        if (buffer->SetCurrentPosition(static_cast<DWORD>(state->rangeStart)) != DS_OK) return;
        buffer->Play(0, 0, 0);
        // The end of the range is watched from the next tick on.
        return;
    }

    DWORD playCursor = 0;
    DWORD writeCursor = 0;
    if (buffer->GetCurrentPosition(&playCursor, &writeCursor) != DS_OK) return;
    if (static_cast<int32_t>(playCursor) > state->rangeEnd) buffer->Stop();
}

}  // namespace tavi
