// The thread soak: host threads make, drive, read, save and close 32 waves at random on the null
// output while the waves' timers tick and the mixer runs, and Close races the service tick.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "riff_builder.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

namespace tavi::reliability {
namespace {

namespace tt = tavi::testing;

// No window stands behind this handle here; the tests only hand it to Attach.
const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x50A4));

// atof gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-5" all end in
// 3.0, while "0.5" gives half a second.
double SoakSeconds() {
    const char* text = std::getenv("TAVI_SOAK_SECONDS");
    double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 3.0;
}

// mkdtemp writes the name over the X's in place, so the pattern has to be a writable array and not
// a literal. An empty string reports failure, which SetUp checks for.
std::string MakeTempDir() {
    char pattern[] = "/tmp/tavi_soak_XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
}

// Clears one level only: the files must go first because rmdir takes only an empty directory.
// Names that begin with a dot are skipped, which keeps "." and ".." out of the removal. With an
// empty name, opendir and rmdir both fail and nothing is removed.
void RemoveTree(const std::string& dir) {
    if (DIR* handle = opendir(dir.c_str())) {
        while (dirent* entry = readdir(handle)) {
            if (entry->d_name[0] != '.') std::remove((dir + "/" + entry->d_name).c_str());
        }
        closedir(handle);
    }
    rmdir(dir.c_str());
}

// One wave place: the host contract lets any calls on a wave overlap except Close, so every
// call holds the place shared and making and closing hold it alone.
struct Slot {
    std::shared_mutex mutex;
    // Null marks an empty place. Once the host threads run, the pointer is read under the shared
    // lock and changed only under the exclusive one.
    WaveObject* wave = nullptr;
};

// The values index kActionNames and the done counters, so a new action goes before kActions and
// needs its name at the same position; a missing name would be a null pointer that Note turns into
// a string.
enum Action {
    kMake,
    kClose,
    kAttach,
    kPlay,
    kDetach,
    kVolume,
    kInfo,
    kOverview,
    kFrames,
    kPcm,
    kSave,
    kActions
};
const char* const kActionNames[kActions] = {"make",   "close",    "attach", "play",
                                            "detach", "volume",   "info",   "overview",
                                            "frames", "read-pcm", "save"};

// Indexed by the kind drawn in the make branch. Kinds 2 and 3 both load from memory, so about half
// of the new waves do not come from a file.
const char* const kMakeKinds[4] = {"AudioOpenWave of a WAV file", "AudioOpenWave of an AVI file",
                                   "AudioLoadWave", "AudioLoadWave"};

class ThreadSoak : public ::testing::Test {
  protected:
    // The last argument of setenv keeps a TAVI_AUDIO that is already set. A fatal failure here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        // The null output: paced by its own clock, mixing on its own thread.
        setenv("TAVI_AUDIO", "null", 0);
        tavi::test::UnloadLibrary();
        tt::ClockUseReal();
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        // The ramp is 44100 bytes; at 22050 Hz, stereo, 16 bits, which is 88200 bytes a second,
        // that makes half a second of sound.
        ASSERT_TRUE(WriteFile(dir_ + "/tone.wav", WaveFile(22050, 2, 16, Ramp(22050 * 4 / 2))));
        ASSERT_TRUE(WriteFile(dir_ + "/movie.avi", AviFile(11025, Ramp(11025, 9))));
    }

    void TearDown() override {
        // The unload comes before the ledger is read, so that the report holds only what outlives
        // the library.
        tavi::test::UnloadLibrary();
        EXPECT_EQ(tt::LedgerReport(), "") << "platform objects left alive";
        RemoveTree(dir_);
    }

    std::string dir_;
};

// Gathers failed calls from all host threads, so that the main thread can judge them once after
// the join. Equal failures share one map entry with a count, which keeps the report short however
// long the soak runs.
struct Failures {
    std::atomic<uint64_t> count{0};
    std::mutex mutex;
    std::map<std::string, uint64_t> seen;

    void Note(const char* action, TaviStatus status) {
        // A null status means success; any other value is the text of the error.
        if (status == nullptr) return;
        count.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex);
        ++seen[std::string(action) + " gave " + status];
    }

    std::string Report() {
        std::lock_guard<std::mutex> guard(mutex);
        std::string out;
        for (const auto& [what, times] : seen) out += what + " (" + std::to_string(times) + "x); ";
        return out;
    }
};

TEST_F(ThreadSoak, HostThreadsDriveThirtyTwoWavesAtRandom) {
    const int kThreads = 6;
    // The places are built once and the vector is not resized: a shared_mutex can be neither
    // copied nor moved, and the threads hold references into it.
    std::vector<Slot> slots(32);
    std::atomic<uint64_t> done[kActions] = {};
    Failures failures;
    // One deadline serves all threads. It is checked between actions, so a call already begun runs
    // to its end.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(SoakSeconds());

    auto host = [&](int index) {
        // Each thread owns its generator, since mt19937 must not be shared without a lock. The
        // fixed seeds repeat each thread's sequence of draws from run to run, but not how the
        // threads interleave.
        std::mt19937 random(0x5EED0000u + static_cast<uint32_t>(index));
        // A file for each thread, so two threads saving the same wave at once do not write to the
        // same path.
        const std::string saved = dir_ + "/saved" + std::to_string(index) + ".wav";
        // Also owned by the thread: reads of one wave overlap under the shared lock, and a common
        // buffer would be a data race in the test itself.
        std::vector<uint8_t> scratch(64 * 1024);
        while (std::chrono::steady_clock::now() < deadline) {
            Slot& slot = slots[random() % slots.size()];
            const Action action = static_cast<Action>(random() % kActions);
            if (action == kMake || action == kClose) {
                // Waits until no other thread is inside a call on this place, then keeps new calls
                // out until the pointer has been changed.
                std::unique_lock<std::shared_mutex> alone(slot.mutex);
                if (slot.wave == nullptr && action == kMake) {
                    const uint32_t kind = random() % 4;
                    if (kind == 0) {
                        slot.wave = AudioOpenWave(0, 0, (dir_ + "/tone.wav").c_str());
                    } else if (kind == 1) {
                        slot.wave = AudioOpenWave(0, 0, (dir_ + "/movie.avi").c_str());
                    } else {
                        const uint32_t rates[] = {8000, 11025, 22050, 44100};
                        const uint16_t channels = static_cast<uint16_t>(1 + random() % 2);
                        const uint16_t bits = random() % 2 ? 16 : 8;
                        const PCMWAVEFORMAT format =
                            tavi::test::PcmFormat(rates[random() % 4], channels, bits);
                        // Between a whole and a quarter second of sound. The division need not
                        // leave whole frames: 11025 Hz, stereo, 16 bits is 44100 bytes a second,
                        // and a quarter of that, 11025 bytes, is no multiple of the 4-byte frame.
                        const uint32_t bytes = format.wf.nAvgBytesPerSec / (1 + random() % 4);
                        Bytes samples = Ramp(bytes, static_cast<uint8_t>(random()));
                        slot.wave = AudioLoadWave(static_cast<int32_t>(random() % 200), 0, &format,
                                                  bytes, samples.data());
                    }
                    if (slot.wave == nullptr) failures.Note(kMakeKinds[kind], "no wave");
                } else if (slot.wave != nullptr && action == kClose) {
                    failures.Note("close", slot.wave->Close(slot.wave));
                    // Cleared whatever Close returned and before the lock is let go, so no thread
                    // can pick up the closed wave.
                    slot.wave = nullptr;
                }
                done[action].fetch_add(1, std::memory_order_relaxed);
                continue;
            }

            // Held to the end of the iteration, so the wave outlives the call below while other
            // threads may be calling it too.
            std::shared_lock<std::shared_mutex> shared(slot.mutex);
            WaveObject* wave = slot.wave;
            if (wave == nullptr) continue;
            // The start lies in -200 to 999 ms and the end 0 to 799 ms after it, so ranges may
            // begin before the sound or reach past its end, but do not run backwards here.
            const int32_t from = static_cast<int32_t>(random() % 1200) - 200;
            const int32_t to = from + static_cast<int32_t>(random() % 800);
            TaviStatus status = nullptr;
            switch (action) {
                case kAttach:
                    status = wave->Attach(wave, kWindow);
                    break;
                case kPlay:
                    status = wave->PlayRange(wave, from, to);
                    break;
                case kDetach:
                    status = wave->Detach(wave);
                    break;
                case kVolume:
                    status = wave->SetVolumePan(wave, static_cast<uint32_t>(random()),
                                                static_cast<uint32_t>(random()));
                    break;
                case kInfo: {
                    WaveInfo info;
                    status = wave->GetInfo(wave, &info);
                    break;
                }
                case kOverview:
                    status = wave->GetOverview(wave, from, to, 128, scratch.data());
                    break;
                case kFrames:
                    // Raising a negative start to 0 can turn the range round: -200 to -150 becomes
                    // 0 to -150, an empty range, which must still succeed.
                    status = wave->ReadFrames(wave, from < 0 ? 0 : from, to, scratch.data(),
                                              static_cast<uint32_t>(scratch.size()));
                    break;
                case kPcm: {
                    PCMWAVEFORMAT format;
                    // Set again for each call, because ReadPcm takes the count by address.
                    uint32_t count = static_cast<uint32_t>(scratch.size());
                    status = wave->ReadPcm(wave, &format, &count, scratch.data());
                    break;
                }
                case kSave:
                    status = wave->SaveAs(wave, saved.c_str());
                    break;
                default:
                    break;
            }
            failures.Note(kActionNames[action], status);
            done[action].fetch_add(1, std::memory_order_relaxed);
        }
    };

    // The host's first export call is made before its threads start, as the library asks.
    slots[0].wave = AudioOpenWave(0, 0, (dir_ + "/tone.wav").c_str());
    // A fatal check is possible here because no thread is running yet; returning past a joinable
    // std::thread would end the process.
    ASSERT_NE(slots[0].wave, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(host, i);
    // The lambda captures the places, counters and failures by reference, so the threads must end
    // before this function does. The join also makes their relaxed counts visible to the sums
    // below.
    for (std::thread& thread : threads) thread.join();
    // The threads are gone, so the places left occupied are closed without taking their locks.
    for (Slot& slot : slots) {
        if (slot.wave != nullptr) {
            EXPECT_EQ(slot.wave->Close(slot.wave), nullptr);
        }
        slot.wave = nullptr;
    }

    EXPECT_EQ(failures.count.load(), 0u) << failures.Report();
    uint64_t total = 0;
    std::string counts;
    for (int a = 0; a < kActions; ++a) {
        total += done[a].load();
        counts += std::string(counts.empty() ? "" : ", ") + kActionNames[a] + " " +
                  std::to_string(done[a].load());
    }
    std::printf(
        "[ thread soak ] %.1f s, %d host threads, 32 places: %llu waves made, %llu calls (%s)\n",
        SoakSeconds(), kThreads, static_cast<unsigned long long>(done[kMake].load()),
        static_cast<unsigned long long>(total), counts.c_str());
    EXPECT_GT(done[kMake].load(), 32u);
}

// Close from another thread just as the waves' ticks are due, and while they run: the kill waits
// for a tick in progress, so the wave is never freed under it.
TEST_F(ThreadSoak, CloseFromAnotherThreadWhileTheTickIsDue) {
    const int kRounds = 4;
    const int kWaves = 32;
    uint64_t closed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<WaveObject*> waves;
        const PCMWAVEFORMAT format = tavi::test::PcmFormat(8000, 1, 8);
        Bytes samples = Ramp(8000);
        for (int i = 0; i < kWaves; ++i) {
            WaveObject* wave =
                AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
            ASSERT_NE(wave, nullptr);
            ASSERT_EQ(wave->Attach(wave, kWindow), nullptr);
            // A short range, so the ticks have a stop to make; a delayed start for the others.
            ASSERT_EQ(wave->PlayRange(wave, i % 2 ? 0 : -100, 20), nullptr);
            waves.push_back(wave);
        }
        // The closer spreads its calls over two tick periods from the attach on.
        std::thread closer([&waves, round] {
            std::mt19937 random(77u + static_cast<uint32_t>(round));
            for (WaveObject* wave : waves) {
                // The pauses average about 4 ms, so 32 closes take some 128 ms or more. Early ones
                // meet waves still waiting out their 100 ms lead, late ones meet waves whose range
                // is over.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
                wave->Close(wave);
            }
        });
        closer.join();
        closed += waves.size();
        // Checked in each round, so a timer left behind is tied to the round that left it.
        EXPECT_EQ(tt::LedgerLive("timer"), 0);
    }
    std::printf("[ thread soak ] %llu waves closed from another thread around their ticks\n",
                static_cast<unsigned long long>(closed));
}

// The same race on the manual clock: one thread advances the clock and so runs every due tick,
// while another closes the waves, so ticks and kills meet far more often than in real time.
TEST_F(ThreadSoak, CloseRacesTicksRunOnTheClockThread) {
    // No fault is armed in this test; it uses the fault layer for its call counts, which tickCalls
    // reads.
    tt::FaultsEnable();
    tt::ScriptInstall({tavi::test::GoodDevice()});
    const int kWaves = 32;
    std::vector<WaveObject*> waves;
    const PCMWAVEFORMAT format = tavi::test::PcmFormat(8000, 1, 8);
    Bytes samples = Ramp(16000);
    for (int i = 0; i < kWaves; ++i) {
        WaveObject* wave =
            AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size()), samples.data());
        ASSERT_NE(wave, nullptr);
        ASSERT_EQ(wave->Attach(wave, kWindow), nullptr);
        // Every third wave starts 300 ms late, and the ends run from 100 ms for the first to 410
        // ms for the last, so the stops are spread over many clock steps instead of falling on
        // one.
        ASSERT_EQ(wave->PlayRange(wave, i % 3 == 0 ? -300 : 0, 100 + 10 * i), nullptr);
        waves.push_back(wave);
    }
    std::atomic<bool> closing{true};
    std::thread clock([&closing] {
        while (closing.load()) tt::ClockAdvance(5);
    });
    // Each Close comes after at least one more tick call, so a tick is often in flight.
    auto tickCalls = [] {
        return tt::FaultCalls("timeGetTime") +
               tt::FaultCalls("IDirectSoundBuffer::GetCurrentPosition");
    };
    std::mt19937 random(4242);
    for (WaveObject* wave : waves) {
        const uint64_t before = tickCalls();
        // The wait is bounded: if no tick call comes within two seconds, the wave is closed all
        // the same and the test goes on.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (tickCalls() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        // Up to half a millisecond more, so that the closes do not all fall at the same point
        // after a tick call.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        // Must stay a non-fatal check: an early return would destroy the clock thread while it is
        // joinable and end the process.
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
    // The clock thread loops until it sees this, so the store has to come before the join.
    closing.store(false);
    clock.join();
    const uint64_t ticks = tickCalls();
    std::printf("[ thread soak ] %d waves closed while the clock thread ran %llu tick calls\n",
                kWaves, static_cast<unsigned long long>(ticks));
    EXPECT_EQ(tt::LedgerLive("timer"), 0);
    // The library is unloaded while the scripted device and the fault layer are still in place,
    // and only then are they taken away. TearDown's own unload follows on the real clock.
    tavi::test::UnloadLibrary();
    tt::ScriptUninstall();
    tt::FaultsDisable();
    tt::ClockUseReal();
}

}  // namespace
}  // namespace tavi::reliability
