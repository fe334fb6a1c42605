// A host that sees only the public header: attach a wave to a window, play a range, hear it stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tavi_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(PlaybackEndToEnd, AttachedWavePlaysARangeAndStopsAfterItsEnd) {
    PCMWAVEFORMAT format = {};
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 1;
    format.wf.nSamplesPerSec = 22050;
    format.wf.nBlockAlign = 2;
    format.wf.nAvgBytesPerSec = 44100;
    format.wBitsPerSample = 16;
    std::vector<uint8_t> samples(44100);  // one second of silence
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
    ASSERT_NE(wave, nullptr);

    int windowStandIn = 0;
    ASSERT_EQ(wave->Attach(wave, &windowStandIn), nullptr);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(wave->PlayRange(wave, 0, 100), nullptr);
    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.playing, 1);
    EXPECT_EQ(info.hasBuffer, 1);

    // The range ends 350 ms in (100 ms plus the 250 ms margin); a 125 ms tick stops it.
    int64_t stoppedAfter = -1;
    while (MsSince(start) < 3000) {
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        if (info.playing == 0) {
            stoppedAfter = MsSince(start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(stoppedAfter, 345);
    EXPECT_LE(stoppedAfter, 350 + 125 + 200);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
