// The scripted driver: the devices a test defines, planned failures, and buffers that move only
// with the manual clock, exactly at their frequency.
#include "platform/dsound/dsound_helpers.h"

namespace tavi::test {
namespace {

using tavi::testing::ClockAdvance;
using tavi::testing::ScriptedDevice;

// Copied out of the callback, as the strings and GUIDs it is handed are only read during the call.
// hasGuid keeps a null pointer apart from an all-zero GUID, which is what guid holds in that case.
struct Seen {
    bool hasGuid;
    GUID guid;
    std::string description;
};

// The API takes a plain function pointer, so the lambda captures nothing and reaches its Context
// through the void pointer. The API's own result goes out through result, while the entries seen
// come back as the return value.
std::vector<Seen> Enumerate(HRESULT* result, int stopAfter = 1000) {
    struct Context {
        std::vector<Seen> seen;
        int stopAfter;
    } context{{}, stopAfter};
    *result = DirectSoundEnumerateA(
        [](LPGUID guid, LPCSTR description, LPCSTR, LPVOID raw) -> BOOL {
            Context* c = static_cast<Context*>(raw);
            c->seen.push_back({guid != nullptr, guid != nullptr ? *guid : GUID{}, description});
            // Counted after the push, so the entry that ends the walk is itself recorded: with
            // stopAfter 2, the first call returns TRUE, the second FALSE, and two entries come
            // back.
            return static_cast<int>(c->seen.size()) < c->stopAfter ? TRUE : FALSE;
        },
        &context);
    return context.seen;
}

// Tells which scripted device was opened, since each test gives its working devices distinct
// flags. dwSize has to be filled in before the call. EXPECT is used because gtest's ASSERT macros
// need a function returning void.
DWORD CapsOf(IDirectSound* ds) {
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    EXPECT_EQ(ds->GetCaps(&caps), DS_OK);
    return caps.dwFlags;
}

class ScriptedDevices : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has ended the body early, so neither the script nor the manual
    // clock reaches the next test. An empty ledger report is part of every test here.
    void TearDown() override {
        tavi::testing::ScriptUninstall();
        tavi::testing::ClockUseReal();
        EXPECT_EQ(tavi::testing::LedgerReport(), "");
    }
};

TEST_F(ScriptedDevices, EnumerationReportsExactlyTheScript) {
    // The second argument says whether the entry is reported with a GUID, the third is its caps
    // flags.
    tavi::testing::ScriptInstall(
        {Device(1, false, 0x1), Device(2, true, 0x2), Device(3, true, 0x4)});
    HRESULT result = E_FAIL;
    std::vector<Seen> seen = Enumerate(&result);
    EXPECT_EQ(result, DS_OK);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].hasGuid);
    EXPECT_TRUE(seen[1].hasGuid);
    // The device number shows in the low digits of Data1: device 2 gives 0x5C000002.
    EXPECT_EQ(seen[1].guid.Data1, 0x5C000002u);
    EXPECT_EQ(seen[2].description, "device 3");
    // A callback that answers FALSE ends the enumeration.
    EXPECT_EQ(Enumerate(&result, 2).size(), 2u);

    // The three devices are still installed, but a planned failure reports none of them: the
    // callback does not run and the code comes back as set.
    tavi::testing::ScriptSetEnumerateResult(DSERR_NODRIVER);
    EXPECT_TRUE(Enumerate(&result).empty());
    EXPECT_EQ(result, DSERR_NODRIVER);
}

TEST_F(ScriptedDevices, CreateOpensTheChosenDevice) {
    // Two planned failures at different stages: this one refuses to open, while noCaps opens and
    // fails only when its caps are asked for.
    ScriptedDevice failing = Device(3, true, 0x8);
    failing.createResult = DSERR_ALLOCATED;
    ScriptedDevice noCaps = Device(4, true, 0x8);
    noCaps.getCapsResult = DSERR_GENERIC;
    // The entry without a GUID is second, so opening it by default cannot be mistaken for taking
    // the first.
    tavi::testing::ScriptInstall({Device(1, true, 0x1), Device(2, false, 0x2), failing, noCaps});
    IDirectSound* ds = nullptr;

    // No GUID: the entry without one.
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    EXPECT_EQ(CapsOf(ds), 0x2u);
    ds->Release();
    EXPECT_FALSE(tavi::testing::ScriptLastCreateHadGuid());

    GUID first = Device(1).guid;
    ASSERT_EQ(DirectSoundCreate(&first, &ds, nullptr), DS_OK);
    EXPECT_EQ(CapsOf(ds), 0x1u);
    ds->Release();
    EXPECT_TRUE(tavi::testing::ScriptLastCreateHadGuid());
    EXPECT_EQ(tavi::testing::ScriptLastCreateGuid().Data1, first.Data1);

    GUID third = failing.guid;
    EXPECT_EQ(DirectSoundCreate(&third, &ds, nullptr), DSERR_ALLOCATED);
    // ds still held the pointer released above, so this shows that a refused create overwrites it
    // with null.
    EXPECT_EQ(ds, nullptr);
    GUID fourth = noCaps.guid;
    ASSERT_EQ(DirectSoundCreate(&fourth, &ds, nullptr), DS_OK);
    // Asked directly, because CapsOf expects DS_OK.
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    EXPECT_EQ(ds->GetCaps(&caps), DSERR_GENERIC);
    ds->Release();
    // The refused create counts too: default, first, third and fourth.
    EXPECT_EQ(tavi::testing::ScriptCreateCalls(), 4u);
}

TEST_F(ScriptedDevices, WithEveryEntryGuidedTheDefaultIsTheFirst) {
    tavi::testing::ScriptInstall({Device(1, true, 0x4), Device(2, true, 0x8)});
    IDirectSound* ds = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    EXPECT_EQ(CapsOf(ds), 0x4u);
    ds->Release();
}

// 44100 Hz, 16-bit stereo: 176400 bytes a second, 176.4 a millisecond.
class ScriptedCursor : public ScriptedTest {
  protected:
    // One second of sound, so milliseconds played map straight to bytes: 250 ms is 11025 frames of
    // 4 bytes, or 44100. Each call makes a separate buffer.
    IDirectSoundBuffer* Second() { return Make(176400, Pcm(44100, 2, 16)); }
};

TEST_F(ScriptedCursor, AdvancesExactlyAtItsFrequency) {
    IDirectSoundBuffer* buffer = Second();
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(PlayCursor(buffer), 0u);
    ClockAdvance(250);
    DWORD write = 0;
    EXPECT_EQ(PlayCursor(buffer, &write), 44100u);
    // Only that the write cursor runs ahead of the play cursor is checked, not by how much.
    EXPECT_GT(write, 44100u);
    ClockAdvance(1);  // 44.1 frames: the centre is at frame 11025 + 44
    EXPECT_EQ(PlayCursor(buffer), (11025u + 44u) * 4u);
    // 500 ms in all is exactly 22050 frames. Had the read above dropped its 0.1 frame, this would
    // end at 22049.9 and report 88196, so reading must not round the position kept.
    ClockAdvance(249);
    EXPECT_EQ(PlayCursor(buffer), 88200u);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);

    // Half the frequency: half the pace.
    ASSERT_EQ(buffer->SetFrequency(22050), DS_OK);
    // 200 ms at 22050 Hz is 4410 frames, 17640 bytes, added to the 88200 already reached: a new
    // frequency applies from now on and does not rescale the past.
    ClockAdvance(200);
    EXPECT_EQ(PlayCursor(buffer), 88200u + 17640u);
}

TEST_F(ScriptedCursor, OneShotStopsAtItsEndAndLoopingWraps) {
    IDirectSoundBuffer* once = Second();
    IDirectSoundBuffer* looping = Second();
    // Starting halfway leaves 500 ms to play, so the end falls between the next two clock steps.
    ASSERT_EQ(once->SetCurrentPosition(88200), DS_OK);
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ClockAdvance(499);
    EXPECT_EQ(Status(once), DSBSTATUS_PLAYING);
    ClockAdvance(1);
    EXPECT_EQ(Status(once), 0u);
    // A finished one-shot buffer reports position 0, not its size.
    EXPECT_EQ(PlayCursor(once), 0u);
    // The looping buffer has now run 1250 ms: one full second, then 250 ms into the next pass,
    // which is byte 44100.
    ClockAdvance(750);
    EXPECT_EQ(Status(looping), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_EQ(PlayCursor(looping), 44100u);
    // Played again from its end, a one-shot buffer starts over.
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    ClockAdvance(100);
    EXPECT_EQ(PlayCursor(once), 17640u);
}

TEST_F(ScriptedCursor, StopKeepsThePositionAndPlayResumes) {
    IDirectSoundBuffer* buffer = Second();
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    ClockAdvance(100);
    ASSERT_EQ(buffer->Stop(), DS_OK);
    // Time passing while stopped must not count. The cursor stays at 17640, and 100 ms more after
    // Play gives 35280.
    ClockAdvance(100);
    EXPECT_EQ(PlayCursor(buffer), 17640u);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    ClockAdvance(100);
    EXPECT_EQ(PlayCursor(buffer), 35280u);
    // Repositioned while playing, it goes on from the new place.
    ASSERT_EQ(buffer->SetCurrentPosition(100000), DS_OK);
    EXPECT_EQ(PlayCursor(buffer), 100000u);
    ClockAdvance(100);
    EXPECT_EQ(PlayCursor(buffer), 100000u + 17640u);
}

TEST_F(ScriptedCursor, CursorAndStatusByHand) {
    IDirectSoundBuffer* buffer = Second();
    // This is 44101, one byte past a frame boundary, so a cursor set by hand is not rounded.
    // Setting it does not start the buffer either.
    tavi::testing::ScriptSetPlayCursor(buffer, 396901 % 176400);
    EXPECT_EQ(PlayCursor(buffer), 396901u % 176400u);
    EXPECT_EQ(Status(buffer), 0u);

    // Setting the status by hand starts the cursor moving as Play would, as the clock step below
    // shows.
    tavi::testing::ScriptSetStatus(buffer, DSBSTATUS_PLAYING);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
    tavi::testing::ScriptSetPlayCursor(buffer, 1001);
    EXPECT_EQ(PlayCursor(buffer), 1001u);  // to the byte, at once
    ClockAdvance(1);
    // Movement goes by whole frames: 1001 / 4 is frame 250, 44 more make 294, and the cursor reads
    // 1176, with the odd byte gone.
    EXPECT_EQ(PlayCursor(buffer), (1001u / 4u + 44u) * 4u);

    tavi::testing::ScriptSetStatus(buffer, 0);
    EXPECT_EQ(Status(buffer), 0u);
    // Read back instead of computed, as the point is only that a status of 0 freezes the cursor
    // wherever it is.
    DWORD stoppedAt = PlayCursor(buffer);
    ClockAdvance(50);
    EXPECT_EQ(PlayCursor(buffer), stoppedAt);
    tavi::testing::ScriptSetStatus(buffer, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

// Wider frames move the cursor by their own block align and end on time, whatever the mixer
// makes of their samples.
TEST_F(ScriptedCursor, ManyChannelsAndWideFloatsPlayToTheirEnd) {
    const struct {
        const char* name;
        WAVEFORMATEX format;
    } cases[] = {
        {"3.0 24-bit", Pcm(44100, 3, 24)},     {"5.1 16-bit", Pcm(44100, 6, 16)},
        {"7.1 32-bit", Pcm(48000, 8, 32)},     {"stereo 64-bit float", Float(48000, 2)},
        {"7.1 64-bit float", Float(44100, 8)},
    };
    // Taken by value, since the float rows are altered below and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Float rows are widened to 64 bits here, and the derived fields have to follow: stereo at
        // 48000 Hz gets a block align of 16 and a byte rate of 768000.
        if (c.format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
            c.format.wBitsPerSample = 64;
            c.format.nBlockAlign = static_cast<WORD>(c.format.nChannels * 8);
            c.format.nAvgBytesPerSec = c.format.nSamplesPerSec * c.format.nBlockAlign;
        }
        const DWORD rate = c.format.nSamplesPerSec;
        const DWORD align = c.format.nBlockAlign;
        // Half a second, and a partial frame that is never played.
        IDirectSoundBuffer* buffer = Make(rate / 2 * align + align - 1, c.format);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
        ClockAdvance(250);
        EXPECT_EQ(PlayCursor(buffer), rate / 4 * align);
        ClockAdvance(249);
        EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
        // Ends on the 500th millisecond: the leftover bytes do not prolong it.
        ClockAdvance(1);
        EXPECT_EQ(Status(buffer), 0u);
    }
}

}  // namespace
}  // namespace tavi::test
