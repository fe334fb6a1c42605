// The null driver keeps real time: a playing buffer's cursor follows the monotonic clock, a
// one-shot buffer stops at its end and a looping one wraps.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "platform/dsound/dsound_helpers.h"
#include "platform/posix/base/clock.h"

namespace tavi::test {
namespace {

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

class NullDriver : public DirectSoundTest {};

// 10 kHz, 16-bit mono: 20 bytes a millisecond.
TEST_F(NullDriver, CursorFollowsTheMonotonicClock) {
    IDirectSoundBuffer* buffer = Make(20 * 10000, Pcm(10000, 1, 16));
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    SleepMs(50);
    uint64_t t0 = tavi::clock::MonotonicNs();
    DWORD c0 = PlayCursor(buffer);
    SleepMs(600);
    uint64_t t1 = tavi::clock::MonotonicNs();
    DWORD c1 = PlayCursor(buffer);
    double elapsedMs = (t1 - t0) / 1e6;
    double cursorMs = (static_cast<double>(c1) - c0) / 20.0;
    // The cursor is good to one 10 ms period; a loaded machine adds a little on either read.
    EXPECT_NEAR(cursorMs, elapsedMs, 25.0);
    // The write cursor is ahead of the play cursor, by at least a period and at most a few.
    DWORD write = 0;
    DWORD play = PlayCursor(buffer, &write);
    DWORD lead = (write + 200000 - play) % 200000;
    EXPECT_GE(lead, 200u);
    EXPECT_LE(lead, 1000u);
}

TEST_F(NullDriver, OneShotStopsAtItsEndLoopingWraps) {
    IDirectSoundBuffer* once = Make(20 * 100, Pcm(10000, 1, 16));     // 100 ms
    IDirectSoundBuffer* looping = Make(20 * 200, Pcm(10000, 1, 16));  // 200 ms
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    uint64_t start = tavi::clock::MonotonicNs();
    ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    SleepMs(300);
    EXPECT_EQ(Status(once), 0u);
    EXPECT_EQ(PlayCursor(once), 0u);
    EXPECT_EQ(Status(looping), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    double elapsedMs = (tavi::clock::MonotonicNs() - start) / 1e6;
    double cursorMs = PlayCursor(looping) / 20.0;
    double expected = elapsedMs - 200.0 * static_cast<int>(elapsedMs / 200.0);
    // Near the wrap the two may sit on either side of it.
    double difference = std::abs(cursorMs - expected);
    EXPECT_LT(std::min(difference, 200.0 - difference), 25.0);
}

}  // namespace
}  // namespace tavi::test
