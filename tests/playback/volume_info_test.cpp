// SetVolumePan and GetInfo on the scripted output.
#include "playback_support.h"

namespace tavi::test {
namespace {

using tavi::testing::FaultArm;

using VolumeInfoTest = PlaybackTest;

// Both levels start at 1, which no expectation in these tests names, so a getter that wrote
// nothing cannot pass for a real level of 0.
struct BufferLevels {
    LONG volume = 1;
    LONG pan = 1;
};

// The checks are EXPECT because an ASSERT can only return from a void function; a failed query is
// reported and the 1 stays in the result.
BufferLevels LevelsOf(IDirectSoundBuffer* buffer) {
    BufferLevels levels;
    EXPECT_EQ(buffer->GetVolume(&levels.volume), DS_OK);
    EXPECT_EQ(buffer->GetPan(&levels.pan), DS_OK);
    return levels;
}

TEST_F(VolumeInfoTest, SetVolumePanChangesThisWaveOnlyWhileGetInfoReportsTheLibraryValues) {
    WaveObject* first = TenSeconds();
    WaveObject* second = TenSeconds();
    // Attach puts the stored values on the buffer. It runs before the first SetVolumePan, so the
    // second wave starts from the defaults, 0 and 0.
    ASSERT_EQ(second->Attach(second, SomeWindow()), nullptr);
    BufferLevels before = LevelsOf(BufferOf(second));
    EXPECT_EQ(before.volume, 0);
    EXPECT_EQ(before.pan, 0);

    struct Row {
        uint32_t volume;
        uint32_t pan;
        LONG dsVolume;
        LONG dsPan;
    };
    // Both inputs are fractions of the 32-bit range, scaled onto DirectSound's hundredths of a
    // decibel: volume onto -10000..0, pan onto -10000..10000. 0x40000000 is a quarter, so -10000 +
    // 10000/4 = -7500; 0xC0000000 is three quarters, so -10000 + 20000*3/4 = 5000.
    const Row rows[] = {{0, 0, -10000, -10000},
                        {0x40000000u, 0xC0000000u, -7500, 5000},
                        {0xFFFFFFFFu, 0x80000000u, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.volume);
        ASSERT_EQ(first->SetVolumePan(first, row.volume, row.pan), nullptr);
        BufferLevels levels = LevelsOf(BufferOf(first));
        EXPECT_EQ(levels.volume, row.dsVolume);
        EXPECT_EQ(levels.pan, row.dsPan);

        BufferLevels untouched = LevelsOf(BufferOf(second));
        EXPECT_EQ(untouched.volume, before.volume);
        EXPECT_EQ(untouched.pan, before.pan);
        WaveInfo info;
        // The second wave is asked although only the first was set: the values are shared by the
        // library, while the buffer levels belong to one wave.
        ASSERT_EQ(second->GetInfo(second, &info), nullptr);
        EXPECT_EQ(info.volume, row.volume);
        EXPECT_EQ(info.pan, row.pan);
    }
    EXPECT_EQ(first->Close(first), nullptr);
    EXPECT_EQ(second->Close(second), nullptr);
}

TEST_F(VolumeInfoTest, RefusedLevelsGive9427AndTheValuesStayStored) {
    struct Row {
        const char* call;
        uint64_t pansTried;
    };
    // Volume goes to the buffer first and its refusal ends the call, so SetPan is tried 0 times;
    // with the volume accepted, it is tried once and refused.
    const Row rows[] = {{"IDirectSoundBuffer::SetVolume", 0}, {"IDirectSoundBuffer::SetPan", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        WaveObject* wave = TenSeconds();
        // The count is taken as a difference, so calls from earlier rows or from making the wave
        // do not matter.
        uint64_t pans = tavi::testing::FaultCalls("IDirectSoundBuffer::SetPan");
        FaultArm(row.call, 1, DSERR_CONTROLUNAVAIL);
        EXPECT_EQ(wave->SetVolumePan(wave, 0x1234u, 0x5678u), status::kVolumePanFailed);
        EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::SetPan") - pans, row.pansTried);
        WaveInfo info;
        ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
        EXPECT_EQ(info.volume, 0x1234u);
        EXPECT_EQ(info.pan, 0x5678u);
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
}

TEST_F(VolumeInfoTest, SetVolumePanWithoutAWaveStoresNothing) {
    WaveObject* wave = TenSeconds();
    // A null wave has no member to call through, so the free function is called directly.
    EXPECT_EQ(SetVolumePan(nullptr, 1, 2), status::kNullPointer);
    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.pan, 0x80000000u);

    // A record without a state is refused like a null wave, and nothing is stored.
    WaveObject hollow = *wave;
    // Only the copy loses its state; the real wave keeps its own and can still report the stored
    // values.
    hollow.state = nullptr;
    EXPECT_EQ(SetVolumePan(&hollow, 1, 2), status::kNullPointer);
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.pan, 0x80000000u);

    // A state without a buffer takes the values and leaves them to the next Attach of a wave.
    WaveState bare = *StateOf(wave);
    bare.buffer = nullptr;
    hollow.state = &bare;
    EXPECT_EQ(SetVolumePan(&hollow, 0x40000000u, 0u), nullptr);
    ASSERT_EQ(wave->Attach(wave, SomeWindow()), nullptr);
    // The quarter volume gives -7500 and pan 0 the far left, -10000, though the call that stored
    // them had no buffer to set.
    BufferLevels levels = LevelsOf(BufferOf(wave));
    EXPECT_EQ(levels.volume, -7500);
    EXPECT_EQ(levels.pan, -10000);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(VolumeInfoTest, GetInfoDescribesTheWaveAndWhetherItPlays) {
    WaveObject* wave = TenSeconds();
    ASSERT_EQ(wave->PlayRange(wave, 0, 5000), nullptr);
    WaveInfo info;
    // The filler makes a field that GetInfo leaves unwritten show up as a wrong value.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.durationMs, 10000);
    // 10 s * 44100 frames * 2 channels * 2 bytes = 1764000.
    EXPECT_EQ(info.bufferBytes, 1764000u);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.pan, 0x80000000u);
    EXPECT_EQ(info.hasBuffer, 1);
    EXPECT_EQ(info.playing, 1);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 16);

    // An empty range is a request to stop.
    ASSERT_EQ(wave->PlayRange(wave, 0, 0), nullptr);
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.playing, 0);

    // A failing status query: its message, and the record complete but for `playing`.
    ASSERT_EQ(wave->PlayRange(wave, 0, 5000), nullptr);
    // Armed only after PlayRange, which queries the status too and would otherwise use up the
    // fault.
    FaultArm("IDirectSoundBuffer::GetStatus", 1, DSERR_BUFFERLOST);
    EXPECT_EQ(wave->GetInfo(wave, &info), status::kBufferLost);
    EXPECT_EQ(info.playing, 0);
    EXPECT_EQ(info.hasBuffer, 1);
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.durationMs, 10000);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(VolumeInfoTest, GetInfoWithNullArguments) {
    WaveObject* wave = TenSeconds();
    EXPECT_EQ(wave->GetInfo(wave, nullptr), status::kNullPointer);
    WaveInfo info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(GetInfo(nullptr, &info), status::kNullPointer);
    const WaveInfo zero = {};
    // The record is cleared even when the wave is null, so the whole filler must be gone, not just
    // the named fields.
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
}  // namespace tavi::test
