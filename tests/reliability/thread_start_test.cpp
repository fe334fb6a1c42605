// Threads that cannot be started: the output's own thread and the timer thread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "front/wave.h"
#include "platform/posix/testing/testing.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

#if defined(__SANITIZE_THREAD__)
#define TAVI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVI_TSAN 1
#endif
#endif

namespace tavi::reliability {
namespace {

namespace tt = tavi::testing;

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7EAD));

WaveObject* OneSecond() {
    const PCMWAVEFORMAT format = tavi::test::PcmFormat(8000, 1, 8);
    std::vector<uint8_t> samples(8000, 0x80);
    return AudioLoadWave(0, 0, &format, 8000, samples.data());
}

class ThreadStart : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi::test::UnloadLibrary();
        tt::ClockUseReal();
        tt::UseAudioDriver("null");
        tt::FaultsEnable();
    }
    void TearDown() override {
        tavi::test::UnloadLibrary();
        tt::FaultsDisable();
        tt::UseAudioDriver(nullptr);
        EXPECT_EQ(tt::LedgerReport(), "");
    }
};

// A device whose output thread will not start keeps time on a clocked output of its own: the
// wave is made and plays.
TEST_F(ThreadStart, AnOutputWhoseThreadFailsStillKeepsTime) {
    tt::FaultArm("pthread_create", 1, 1);
    WaveObject* wave = OneSecond();
    ASSERT_NE(wave, nullptr);
    EXPECT_GE(tt::FaultCalls("pthread_create"), 2u) << "the clocked output was started instead";
    ASSERT_EQ(wave->Attach(wave, kWindow), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 0, 900), nullptr);
    DWORD cursor = 0;
    for (int i = 0; i < 200 && cursor == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DWORD write = 0;
        ASSERT_EQ(StateOf(wave)->buffer->GetCurrentPosition(&cursor, &write), DS_OK);
    }
    EXPECT_GT(cursor, 0u) << "the play cursor moves";
    EXPECT_EQ(wave->Close(wave), nullptr);
}

// The timer thread starts with the first timer of a process; a process whose first Attach cannot
// start it gets "$9423", and the next Attach works. A child process has no timer thread yet.
TEST_F(ThreadStart, ATimerThreadThatCannotStartFailsAttachAndTheNextOneWorks) {
#ifdef TAVI_TSAN
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a threaded process";
#endif
    WaveObject* wave = OneSecond();
    ASSERT_NE(wave, nullptr);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tt::FaultsEnable();
        tt::FaultArm("pthread_create", 1, 1);
        TaviStatus first = wave->Attach(wave, kWindow);
        if (first == nullptr || std::string(first) != "$9423") _exit(1);
        if (tt::LedgerLive("timer") != 0 || tt::LedgerLive("timer period") != 0) _exit(2);
        if (wave->Attach(wave, kWindow) != nullptr) _exit(3);
        if (wave->Close(wave) != nullptr) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: first Attach not refused; 2: timer left; 3: retry failed; 4: Close failed";
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
}  // namespace tavi::reliability
