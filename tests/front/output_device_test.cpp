// The choice of the output device among the enumerated ones, its failures and its release.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "support/library_fixture.h"

namespace tavi {
namespace {

using tavi::testing::ScriptedDevice;
using test::GoodDevice;
using test::LibraryTest;
using test::UnloadLibrary;

// The tests tell devices apart by the low byte of the GUID's Data1, so the tags in one list must
// differ and fit in a byte: the cast drops anything above 0xFF. The flags replace those GoodDevice
// set, so the caller gives the whole capability mask.
ScriptedDevice Device(bool hasGuid, DWORD flags, uint32_t tag) {
    ScriptedDevice device = GoodDevice(static_cast<uint8_t>(tag));
    device.hasGuid = hasGuid;
    device.capsFlags = flags;
    return device;
}

// DirectSound defines these four as 0x1, 0x2, 0x4 and 0x8. The score ranks stereo above 8-bit, so
// the mask itself cannot serve as the score.
constexpr DWORD kMono = DSCAPS_PRIMARYMONO;
constexpr DWORD kStereo = DSCAPS_PRIMARYSTEREO;
constexpr DWORD k8Bit = DSCAPS_PRIMARY8BIT;
constexpr DWORD k16Bit = DSCAPS_PRIMARY16BIT;

// The weights are powers of two, so one property beats the sum of all the lighter ones: 16-bit
// alone gives 16, while GUID, mono, 8-bit and stereo together give 15.
TEST(DeviceScore, WeighsEachPropertyAsTheTableSays) {
    EXPECT_EQ(DeviceScore(false, 0), 0);
    EXPECT_EQ(DeviceScore(true, 0), 1);
    EXPECT_EQ(DeviceScore(false, kMono), 2);
    EXPECT_EQ(DeviceScore(false, k8Bit), 4);
    EXPECT_EQ(DeviceScore(false, kStereo), 8);
    EXPECT_EQ(DeviceScore(false, k16Bit), 16);
    // 1 + 2 + 4 + 8 + 16 = 31; the bits of 0xF0 add nothing.
    EXPECT_EQ(DeviceScore(true, kMono | kStereo | k8Bit | k16Bit | 0xF0u), 31);
}

// One row of the choice table. The order of the devices matters, because a tie is settled by
// enumeration order.
struct ChoiceCase {
    const char* name;
    std::vector<ScriptedDevice> devices;
    // False covers two outcomes that look alike from outside: the winner is an entry without a
    // GUID, or no entry scored above zero. In both, expectedTag is not looked at.
    bool expectGuid;
    uint32_t expectedTag;  // Data1 of the chosen GUID, low byte
};

// Test listings show the case's name, not its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

// The row reaches the scripted driver through the Devices override, so a new case needs only a new
// row and no fixture of its own.
class DeviceChoice : public LibraryTest, public ::testing::WithParamInterface<ChoiceCase> {
  protected:
    std::vector<ScriptedDevice> Devices() override { return GetParam().devices; }
};

// Candidates are created during enumeration too, but the final open comes after them, so the GUID
// of the last create call is that of the chosen device.
TEST_P(DeviceChoice, OpensTheBestScoringDevice) {
    const ChoiceCase& c = GetParam();
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    // An ASSERT, because the next line dereferences the device.
    ASSERT_NE(CurrentDevice(), nullptr);
    EXPECT_NE(CurrentDevice()->directSound, nullptr);
    EXPECT_EQ(tavi::testing::ScriptLastCreateHadGuid(), c.expectGuid);
    if (c.expectGuid) {
        EXPECT_EQ(tavi::testing::ScriptLastCreateGuid().Data1 & 0xFFu, c.expectedTag);
    }
    // Every candidate lived only for its own callback: the opened device is the only one left.
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 1);
}

// Scores by row, first device against second: 24 and 25; 25 and 25; 7 and 9; 15 and 16; and a lone
// 0. The tie shows that a later device must score strictly more to replace the best so far, and
// the last row that a score of 0 does not count as a choice. The lambda turns the name into part
// of the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoice,
    ::testing::Values(
        ChoiceCase{"GuidBeatsDefaultEntryOfEqualFlags",
                   {Device(false, kStereo | k16Bit, 1), Device(true, kStereo | k16Bit, 2)},
                   true,
                   2},
        ChoiceCase{"TieGoesToTheFirstEnumerated",
                   {Device(true, kStereo | k16Bit, 3), Device(true, kStereo | k16Bit, 4)},
                   true,
                   3},
        ChoiceCase{"StereoOutweighsMonoAnd8Bit",
                   {Device(true, kMono | k8Bit, 5), Device(true, kStereo, 6)},
                   true,
                   6},
        ChoiceCase{"SixteenBitOutweighsAllOthers",
                   {Device(true, kMono | kStereo | k8Bit, 7), Device(false, k16Bit, 8)},
                   false,
                   0},
        ChoiceCase{"NothingAboveZeroOpensTheDefault", {Device(false, 0, 9)}, false, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The two failing devices come first and carry full flags. Were either scored, its 31 would win
// over the 9 of the third device and the 3 of the fourth.
class DeviceCandidates : public LibraryTest {
  protected:
    std::vector<ScriptedDevice> Devices() override {
        ScriptedDevice broken = Device(true, kMono | kStereo | k8Bit | k16Bit, 1);
        // Fails at creation, so there is no object whose capabilities could be read.
        broken.createResult = DSERR_NODRIVER;
        ScriptedDevice noCaps = Device(true, kMono | kStereo | k8Bit | k16Bit, 2);
        // Creation succeeds and only GetCaps fails, so this candidate's object still has to be
        // released on the failure path.
        noCaps.getCapsResult = DSERR_GENERIC;
        return {broken, noCaps, Device(true, kStereo, 3), Device(true, kMono, 4)};
    }
};

// Tag 3 wins with 1 + 8 = 9 against 1 + 2 = 3. The live count of one also covers the candidate
// whose GetCaps failed: its object must not linger.
TEST_F(DeviceCandidates, FailingCandidatesAreSkippedAndLaterOnesStillScored) {
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    EXPECT_TRUE(tavi::testing::ScriptLastCreateHadGuid());
    EXPECT_EQ(tavi::testing::ScriptLastCreateGuid().Data1 & 0xFFu, 3u);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 1);
}

// One device cannot be scored and the other scores 0, which leaves no winner although enumeration
// itself succeeds.
class AllCandidatesFail : public LibraryTest {
  protected:
    std::vector<ScriptedDevice> Devices() override {
        ScriptedDevice a = Device(true, kStereo, 1);
        a.getCapsResult = DSERR_GENERIC;
        return {a, Device(false, 0, 2)};
    }
};

// Having no winner is not an error: DirectSoundCreate takes a null GUID as the default device, and
// EnsureOutputDevice still reports success.
TEST_F(AllCandidatesFail, TheDefaultDeviceIsOpenedWithANullGuid) {
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    EXPECT_FALSE(tavi::testing::ScriptLastCreateHadGuid());
}

using OutputDeviceTest = LibraryTest;

// Full volume is the largest 32-bit value, and centre pan is the middle of the same unsigned
// range.
TEST_F(OutputDeviceTest, StartsAtFullVolumeAndCentrePan) {
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    EXPECT_EQ(CurrentDevice()->volume.load(), 0xFFFFFFFFu);
    EXPECT_EQ(CurrentDevice()->pan.load(), 0x80000000u);
    EXPECT_EQ(EnsureOutputDevice(), nullptr) << "a second call keeps the device";
    // Still one enumeration after two calls, so the second returned before looking for devices
    // again.
    EXPECT_EQ(tavi::testing::FaultCalls("DirectSoundEnumerateA"), 1u);
}

TEST_F(OutputDeviceTest, FailuresLeaveNothingAndTheNextCallTriesAgain) {
    struct Case {
        const char* call;
        HRESULT result;
        const char* message;
    };
    // The scripted driver has one device: enumeration creates it once, the final create is
    // the second DirectSoundCreate.
    const Case cases[] = {
        {"DirectSoundEnumerateA", DSERR_GENERIC, "$9433"},
        {"DirectSoundCreate", DSERR_ALLOCATED, nullptr},  // the candidate: skipped, not fatal
    };
    // Each pass starts unloaded. A device kept from the pass before would make EnsureOutputDevice
    // return early, and the armed call would not be reached.
    for (const Case& c : cases) {
        UnloadLibrary();
        // The number picks which call fails, counted from the arming: 1 is the next one.
        tavi::testing::FaultArm(c.call, 1, c.result);
        Status message = EnsureOutputDevice();
        // A null message marks a failure that is absorbed. The lone candidate drops out, and the
        // default device is opened by the second create.
        if (c.message == nullptr) {
            EXPECT_EQ(message, nullptr) << c.call;
        } else {
            EXPECT_STREQ(message, c.message) << c.call;
            EXPECT_EQ(CurrentDevice(), nullptr) << c.call;
            EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 0) << c.call;
        }
        tavi::testing::FaultsDisarm();
    }

    UnloadLibrary();
    // Call 1 is the candidate and succeeds; call 2 is the final open, whose failure has no
    // fallback and is returned to the caller.
    tavi::testing::FaultArm("DirectSoundCreate", 2, DSERR_NODRIVER);
    EXPECT_STREQ(EnsureOutputDevice(), "$9438");
    EXPECT_EQ(CurrentDevice(), nullptr);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 0);

    // No disarming is needed here, since the fault was spent on the second create. One more
    // enumeration shows that the failure was not remembered.
    uint64_t enumerations = tavi::testing::FaultCalls("DirectSoundEnumerateA");
    EXPECT_EQ(EnsureOutputDevice(), nullptr);
    EXPECT_EQ(tavi::testing::FaultCalls("DirectSoundEnumerateA"), enumerations + 1);
    EXPECT_NE(CurrentDevice(), nullptr);
}

TEST_F(OutputDeviceTest, AFailedFirstExportCallIsRetriedByTheNextOne) {
    PCMWAVEFORMAT format = test::PcmFormat(8000, 1, 8);
    // Unlike an armed fault, this result stays in force until it is set again, hence the reset to
    // DS_OK before the retry.
    tavi::testing::ScriptSetEnumerateResult(DSERR_GENERIC);
    EXPECT_EQ(MakeWave(format, 800), nullptr);
    EXPECT_EQ(CurrentDevice(), nullptr);
    tavi::testing::ScriptSetEnumerateResult(DS_OK);
    WaveObject* wave = MakeWave(format, 800);
    ASSERT_NE(wave, nullptr);
    // Two, because the failed enumeration is counted as well as the good one.
    EXPECT_EQ(tavi::testing::FaultCalls("DirectSoundEnumerateA"), 2u);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(OutputDeviceTest, UnloadReleasesTheDeviceOnceAndOnlyIfThereIsOne) {
    UnloadLibrary();
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSound::Release"), 0u);
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    // Read after the device is made, because releasing the candidate during enumeration also
    // counts as a release.
    uint64_t releases = tavi::testing::FaultCalls("IDirectSound::Release");
    UnloadLibrary();
    EXPECT_EQ(CurrentDevice(), nullptr);
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSound::Release"), releases + 1);
    // The second unload finds no device, so the count must stay where it was.
    UnloadLibrary();
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSound::Release"), releases + 1);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 0);
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
}

// An unload while waves are attached, playing or waiting for a delayed start: every service
// timer dies with it (none may tick into a library that is gone), and the waves stay closable.
TEST_F(OutputDeviceTest, UnloadKillsTheTimersOfWavesTheHostStillHolds) {
    const PCMWAVEFORMAT format = test::PcmFormat(8000, 1, 8);
    // 16000 bytes at 8000 bytes per second last 2000 ms, so the range end of 1500 lies inside the
    // sound. 0x80 is silence in unsigned 8-bit samples.
    const std::vector<uint8_t> samples(16000, 0x80);
    int window = 0;
    std::vector<WaveObject*> waves;
    // The negative start gives the wave that waits for its delayed start; the two zeros start at
    // once.
    for (int32_t start : {0, -1000, 0}) {
        WaveObject* wave = AudioLoadWave(0, 0, &format, 16000, samples.data());
        ASSERT_NE(wave, nullptr);
        ASSERT_EQ(wave->Attach(wave, &window), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, start, 1500), nullptr);
        waves.push_back(wave);
    }
    // Attached again: one timer replaces the other, and is listed once.
    ASSERT_EQ(waves[2]->Attach(waves[2], &window), nullptr);
    EXPECT_EQ(tavi::testing::LedgerLive("timer"), 3);
    // Read after the second Attach, so the kill of the replaced timer is not counted among the
    // three.
    const uint64_t kills = tavi::testing::FaultCalls("timeKillEvent");
    UnloadLibrary();
    EXPECT_EQ(tavi::testing::LedgerLive("timer"), 0);
    EXPECT_EQ(tavi::testing::LedgerLive("timer period"), 0);
    EXPECT_EQ(tavi::testing::FaultCalls("timeKillEvent") - kills, 3u);
    // Close after the unload leaves the buffer (it counts as gone with the device): the test
    // gives it back itself.
    auto closeAfterUnload = [](WaveObject* wave) {
        // The unload must have cleared the id in the wave's state as well, or Close would try to
        // kill a timer that no longer exists.
        EXPECT_EQ(StateOf(wave)->timerId, 0u);
        StateOf(wave)->buffer->Release();
        StateOf(wave)->buffer = nullptr;
        wave->Close(wave);
    };
    for (WaveObject* wave : waves) closeAfterUnload(wave);
    EXPECT_EQ(tavi::testing::FaultCalls("timeKillEvent") - kills, 3u) << "each timer killed once";
    // A new load's waves get timers again, and the next unload finds them too.
    WaveObject* wave = AudioLoadWave(0, 0, &format, 16000, samples.data());
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->Attach(wave, &window), nullptr);
    UnloadLibrary();
    EXPECT_EQ(tavi::testing::LedgerLive("timer"), 0);
    closeAfterUnload(wave);
}

// First export calls from several threads at once (which the header asks hosts not to make)
// still make one device: each round starts unloaded and lets the threads go together.
TEST_F(OutputDeviceTest, ConcurrentFirstCallsMakeOneDevice) {
    const PCMWAVEFORMAT format = test::PcmFormat(8000, 1, 8);
    const std::vector<uint8_t> samples(800, 0x80);
    constexpr int kThreads = 8;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        UnloadLibrary();
        uint64_t enumerations = tavi::testing::FaultCalls("DirectSoundEnumerateA");
        // A start gate: each thread adds itself and spins until all eight have arrived, which
        // makes their first calls overlap.
        std::atomic<int> ready{0};
        std::vector<WaveObject*> waves(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference and outlives the threads, which are joined in the same round.
            // Each thread writes its own slot, so the vector needs no lock.
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                waves[i] = AudioLoadWave(0, 0, &format, 800, samples.data());
            });
        }
        // Joining first makes the slots and counters final before they are read.
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(tavi::testing::FaultCalls("DirectSoundEnumerateA"), enumerations + 1);
        EXPECT_EQ(tavi::testing::LedgerLive("IDirectSound"), 1);
        for (WaveObject* wave : waves) {
            ASSERT_NE(wave, nullptr);
            EXPECT_EQ(wave->Close(wave), nullptr);
        }
    }
}

// ScoreDevice is called directly with a null context, as an enumeration callback might be. FALSE
// tells DirectSound to stop enumerating.
TEST_F(OutputDeviceTest, ReleaseOfANullRecordIsRefused) {
    EXPECT_STREQ(ReleaseOutputDevice(nullptr), "$9405");
    EXPECT_EQ(ScoreDevice(nullptr, "x", "y", nullptr), FALSE);
}

}  // namespace
}  // namespace tavi
