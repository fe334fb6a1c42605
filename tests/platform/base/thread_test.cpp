// The library's threads take no signal of the host's: each one the library starts while a wave
// plays on the null output has every signal blocked, the host's thread keeps its own mask, and
// each start asks its fault point once.
#include "platform/posix/base/thread.h"

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "tavi_sound.h"

namespace {

namespace tt = tavi::testing;

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7EAD));

// The SigBlk line of a task's status, as the kernel shows it.
std::string BlockedOf(const std::string& statusPath) {
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return line.substr(7);
    return "";
}

// Every task of this process and its SigBlk.
std::map<std::string, std::string> Tasks() {
    std::map<std::string, std::string> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tasks;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        tasks[name] = BlockedOf("/proc/self/task/" + name + "/status");
    }
    closedir(dir);
    return tasks;
}

// What a thread shows that blocks every signal itself (the C library keeps back the few it uses).
std::string FullyBlocked() {
    std::string shown;
    std::thread probe([&shown] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        shown = BlockedOf("/proc/thread-self/status");
    });
    probe.join();
    return shown;
}

TEST(LibraryThreads, BlockEverySignalAndLeaveTheHostsMaskAlone) {
    tavi::test::UnloadLibrary();
    tt::ClockUseReal();
    tt::UseAudioDriver("null");
    tt::FaultsEnable();
    const std::string full = FullyBlocked();
    ASSERT_FALSE(full.empty()) << "no SigBlk in /proc/thread-self/status";

    // The host's thread blocks one signal of its own, which must be all it blocks afterwards.
    sigset_t mine, saved;
    sigemptyset(&mine);
    sigaddset(&mine, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mine, &saved), 0);
    const std::string hostBefore = BlockedOf("/proc/thread-self/status");
    const std::map<std::string, std::string> before = Tasks();
    const uint64_t asked = tt::FaultCalls("pthread_create");

    const PCMWAVEFORMAT format = tavi::test::PcmFormat(8000, 1, 8);
    std::vector<uint8_t> samples(8000, 0x80);
    WaveObject* wave = AudioLoadWave(0, 0, &format, 8000, samples.data());
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->Attach(wave, kWindow), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 0, 500), nullptr);

    const std::map<std::string, std::string> after = Tasks();
    const std::string hostAfter = BlockedOf("/proc/thread-self/status");
    size_t started = 0;
    for (const auto& [task, seen] : after) {
        if (before.count(task) != 0) continue;
        ++started;
        // A thread that has only just been made shows the C library's own start mask (its
        // reserved signals blocked too) until it takes the one it was made with: look again.
        std::string blocked = seen;
        for (int i = 0; i < 100 && blocked != full; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string now = BlockedOf("/proc/self/task/" + task + "/status");
            if (now.empty()) break;  // it has ended
            blocked = now;
        }
        EXPECT_EQ(blocked, full) << "task " << task << " of the library takes signals";
    }
    // The output's thread, and the timer's unless an earlier test in this process left it.
    EXPECT_GE(started, 1u);
    EXPECT_EQ(tt::FaultCalls("pthread_create") - asked, started) << "one fault point per start";
    EXPECT_EQ(hostAfter, hostBefore) << "the caller's mask was not given back";

    EXPECT_EQ(wave->Close(wave), nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    tavi::test::UnloadLibrary();
    tt::FaultsDisable();
    tt::UseAudioDriver(nullptr);
    EXPECT_EQ(tt::LedgerReport(), "");
}

}  // namespace
