// The load soak: many waves made and closed and many files opened, with the process's resident
// size and open descriptors the same at the end as after the warm-up.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/testing/testing.h"
#include "riff_builder.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVI_SANITIZED 1
#endif
#endif

namespace tavi::reliability {
namespace {

namespace tt = tavi::testing;

const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10AD));

// The full counts (a few seconds even under the sanitizers) unless TAVI_SOAK_FULL=0.
bool Full() {
    const char* text = std::getenv("TAVI_SOAK_FULL");
    return text == nullptr || std::strcmp(text, "0") != 0;
}

// A line such as "VmRSS:     1234 kB" of /proc/self/status, in KiB.
long StatusKiB(const char* field) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

long OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    long count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

struct Figures {
    long rss;
    long hwm;
    long maxRss;  // getrusage, KiB
    long fds;
};

Figures Measure() {
    rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    getrusage(RUSAGE_SELF, &usage);
    return Figures{StatusKiB("VmRSS"), StatusKiB("VmHWM"), usage.ru_maxrss, OpenDescriptors()};
}

class LoadSoak : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_AUDIO", "null", 0);
        tavi::test::UnloadLibrary();
        tt::ClockUseReal();
        char pattern[] = "/tmp/tavi_load_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(WriteFile(dir_ + "/tone.wav", WaveFile(22050, 1, 16, Ramp(22050))));
        ASSERT_TRUE(WriteFile(dir_ + "/movie.avi", AviFile(8000, Ramp(8000))));
        ASSERT_TRUE(WriteFile(dir_ + "/notes.txt", Bytes(300, 'x')));
    }

    void TearDown() override {
        tavi::test::UnloadLibrary();
        EXPECT_EQ(tt::LedgerReport(), "");
        for (const char* name : {"tone.wav", "movie.avi", "notes.txt"})
            std::remove((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }

    // One made-and-closed wave; every tenth is attached and plays a range first.
    static void LoadAndClose(uint64_t i, const Bytes& samples) {
        const PCMWAVEFORMAT format = tavi::test::PcmFormat(i % 2 ? 22050 : 8000, 1 + i % 2, 16);
        WaveObject* wave =
            AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
        ASSERT_NE(wave, nullptr) << "wave " << i;
        if (i % 10 == 0) {
            ASSERT_EQ(wave->Attach(wave, kWindow), nullptr);
            ASSERT_EQ(wave->PlayRange(wave, 0, 50), nullptr);
        }
        ASSERT_EQ(wave->Close(wave), nullptr);
    }

    // One opened file: a WAVE file, an AVI file, or a file that is neither.
    void OpenAndClose(uint64_t i) {
        static const char* const kNames[] = {"tone.wav", "movie.avi", "tone.wav", "notes.txt"};
        const char* name = kNames[i % 4];
        WaveObject* wave = AudioOpenWave(0, 0, (dir_ + "/" + name).c_str());
        if (i % 4 == 3) {
            ASSERT_EQ(wave, nullptr) << name;
            return;
        }
        ASSERT_NE(wave, nullptr) << name << " " << i;
        ASSERT_EQ(wave->Close(wave), nullptr);
    }

    std::string dir_;
};

TEST_F(LoadSoak, ManyWavesAndFilesLeaveMemoryAndDescriptorsFlat) {
    const uint64_t waves = Full() ? 100000 : 20000;
    const uint64_t files = Full() ? 10000 : 2000;
    const Bytes samples = Ramp(8000);
    const auto begin = std::chrono::steady_clock::now();

    // The warm-up brings in the device, the mixer, the timer thread and the heap's arenas.
    const uint64_t warmWaves = waves / 20;
    const uint64_t warmFiles = files / 20;
    for (uint64_t i = 0; i < warmWaves; ++i) {
        LoadAndClose(i, samples);
        if (HasFatalFailure()) return;
    }
    for (uint64_t i = 0; i < warmFiles; ++i) {
        OpenAndClose(i);
        if (HasFatalFailure()) return;
    }
    const Figures start = Measure();

    for (uint64_t i = warmWaves; i < waves; ++i) {
        LoadAndClose(i, samples);
        if (HasFatalFailure()) return;
    }
    for (uint64_t i = warmFiles; i < files; ++i) {
        OpenAndClose(i);
        if (HasFatalFailure()) return;
    }
    const Figures end = Measure();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    std::printf("[ load soak ] %s: %llu waves made and closed, %llu files opened, %.1f s\n",
                Full() ? "full" : "short (TAVI_SOAK_FULL=0)",
                static_cast<unsigned long long>(waves), static_cast<unsigned long long>(files),
                seconds);
    std::printf(
        "[ load soak ] after warm-up: VmRSS %ld KiB, VmHWM %ld KiB, ru_maxrss %ld KiB, %ld fds\n",
        start.rss, start.hwm, start.maxRss, start.fds);
    std::printf(
        "[ load soak ] at the end:    VmRSS %ld KiB, VmHWM %ld KiB, ru_maxrss %ld KiB, %ld fds\n",
        end.rss, end.hwm, end.maxRss, end.fds);

    EXPECT_EQ(end.fds, start.fds) << "descriptors grew";
    EXPECT_EQ(tt::LedgerLive("IDirectSoundBuffer"), 0);
    EXPECT_EQ(tt::LedgerLive("timer"), 0);
#if !defined(TAVI_SANITIZED)
    // A leak of even one small record a wave would pass 1.5 MiB over the short run. The sanitizers'
    // own quarantine grows the resident size, so there only the ledger and LeakSanitizer judge.
    EXPECT_LT(end.hwm - start.hwm, 2048) << "peak resident size grew";
    EXPECT_LT(end.rss - start.rss, 2048) << "resident size grew";
#endif
}

}  // namespace
}  // namespace tavi::reliability
