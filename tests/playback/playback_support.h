// Helpers of the playback tests: a scripted 10 s wave, the buffer's state and the clock.
#pragma once

#include "playback/playback.h"
#include "support/library_fixture.h"

namespace tavi::test {

inline HWND SomeWindow() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5A17));
}

class PlaybackTest : public LibraryTest {
  protected:
    // 44100 samples per second, 16-bit stereo: 176400 bytes per second, 10 s of sound.
    WaveObject* TenSeconds(int32_t offsetMs = 0) {
        WaveObject* wave = MakeWave(PcmFormat(44100, 2, 16), 1764000, offsetMs);
        EXPECT_NE(wave, nullptr);
        return wave;
    }

    static IDirectSoundBuffer* BufferOf(WaveObject* wave) { return StateOf(wave)->buffer; }

    static bool IsPlaying(WaveObject* wave) {
        DWORD status = 0;
        EXPECT_EQ(BufferOf(wave)->GetStatus(&status), DS_OK);
        return (status & DSBSTATUS_PLAYING) != 0;
    }

    static DWORD PlayCursor(WaveObject* wave) {
        DWORD play = 0;
        DWORD write = 0;
        EXPECT_EQ(BufferOf(wave)->GetCurrentPosition(&play, &write), DS_OK);
        return play;
    }

    // A stopped buffer whose play cursor sits at `cursor`: the tick's watch still runs on it.
    static void ParkCursor(WaveObject* wave, DWORD cursor) {
        tavi::testing::ScriptSetStatus(BufferOf(wave), 0);
        tavi::testing::ScriptSetPlayCursor(BufferOf(wave), cursor);
    }

    static uint64_t Calls(const char* call) { return tavi::testing::FaultCalls(call); }

    static void Advance(uint32_t ms) { tavi::testing::ClockAdvance(ms); }
    static uint32_t Now() { return tavi::testing::ClockNowMs(); }
};

}  // namespace tavi::test
