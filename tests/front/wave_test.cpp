// Making waves from memory, their setup from the buffer, and their release.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/library_fixture.h"

namespace tavi {
namespace {

using test::LibraryTest;
using test::PcmFormat;

using WaveTest = LibraryTest;

// Reads the start of a buffer back through Lock. A failed lock gives an empty vector, which a
// comparison with non-empty expected bytes then reports.
std::vector<uint8_t> BufferBytes(IDirectSoundBuffer* buffer, uint32_t bytes) {
    LPVOID p1 = nullptr, p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    std::vector<uint8_t> out;
    if (buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) return out;
    out.assign(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
    // Lock splits a region that wraps past the buffer's end into two parts; the second follows the
    // first in playing order.
    if (n2) out.insert(out.end(), static_cast<uint8_t*>(p2), static_cast<uint8_t*>(p2) + n2);
    // Unlock must get the same pointers and sizes that Lock handed out.
    buffer->Unlock(p1, n1, p2, n2);
    return out;
}

// 44100 frames of 2 channels and 2 bytes make 176400 bytes per second, and 1764000 / 176400 = 10
// seconds.
TEST_F(WaveTest, TenSecondsOfCdAudioIsSetUpFromItsBuffer) {
    WaveObject* wave = MakeWave(PcmFormat(44100, 2, 16), 1764000, -250);
    ASSERT_NE(wave, nullptr);
    WaveState* state = StateOf(wave);
    EXPECT_EQ(state->bufferBytes, 1764000u);
    EXPECT_EQ(state->durationMs, 10000);
    EXPECT_EQ(state->sampleRate, 44100u);
    EXPECT_EQ(state->avgBytesPerSec, 176400u);
    EXPECT_EQ(state->channels, 2);
    EXPECT_EQ(state->bitsPerSample, 16);
    // The offset is kept as given, sign included, and does not change the duration.
    EXPECT_EQ(state->timeOffsetMs, -250);
    EXPECT_EQ(state->timerId, 0u);
    DWORD frequency = 0;
    ASSERT_EQ(state->buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, 44100u);
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::SetFrequency"), 1u);

    DSBCAPS caps = {};
    // DirectSound reads dwSize to learn which structure it is given, so it must be set before the
    // call.
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(state->buffer->GetCaps(&caps), DS_OK);
    // 0xEA is volume 0x80, pan 0x40 and frequency 0x20, plus software 0x08 and static 0x02.
    // Without the control flags the buffer would refuse the matching setters.
    EXPECT_EQ(caps.dwFlags & 0xEAu, 0xEAu) << "static software buffer with the three controls";

    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.durationMs, 10000);
    EXPECT_EQ(info.bufferBytes, 1764000u);
    EXPECT_EQ(info.sampleRate, 44100u);
    // A new wave reports the same full volume and centre pan as a new device.
    EXPECT_EQ(info.volume, 0xFFFFFFFFu);
    EXPECT_EQ(info.pan, 0x80000000u);
    EXPECT_EQ(info.hasBuffer, 1);
    EXPECT_EQ(info.playing, 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(wave->Close(wave), nullptr);
}

TEST_F(WaveTest, LengthIsRoundedToTheNearestMillisecond) {
    // 1000 bytes at 3000 bytes per second.
    WaveObject* wave = MakeWave(PcmFormat(1500, 1, 16), 1000);
    ASSERT_NE(wave, nullptr);
    // 1000 * 1000 / 3000 = 333.33, which rounds to 333.
    EXPECT_EQ(StateOf(wave)->durationMs, 333);
    wave->Close(wave);
}

TEST_F(WaveTest, TheCallersMemoryIsCopiedAndNotKept) {
    // Format and samples live on the heap so that both can be overwritten and freed before the
    // wave is checked. A pointer kept by the wave would then show as wrong data.
    PCMWAVEFORMAT* format = new PCMWAVEFORMAT(PcmFormat(22050, 1, 8));
    std::vector<uint8_t>* samples = new std::vector<uint8_t>(2205);
    // The step of 7 is odd, so the values repeat only after 256 bytes, and a shifted or partial
    // copy would not compare equal.
    for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> expected = *samples;
    // The arbitrary second argument must not keep the wave from loading.
    WaveObject* wave = AudioLoadWave(0, 0xDEADBEEFu, format, 2205, samples->data());
    ASSERT_NE(wave, nullptr);
    std::fill(samples->begin(), samples->end(), 0);
    delete samples;
    std::memset(static_cast<void*>(format), 0xFF, sizeof(*format));
    delete format;
    EXPECT_EQ(BufferBytes(StateOf(wave)->buffer, 2205), expected);
    EXPECT_EQ(StateOf(wave)->sampleRate, 22050u);
    wave->Close(wave);
}

// PCMWAVEFORMAT is 16 bytes long, while WAVEFORMATEX adds a two-byte cbSize. Reading that field
// from a caller who passed the short structure would run past its end.
TEST_F(WaveTest, OnlyTheSixteenBytesOfTheCallersFormatAreRead) {
    struct Extended {
        WAVEFORMATEX format;
        uint8_t extra[22];
    } extended;
    // Fills everything with a marker first, so whatever lies behind the 16 copied bytes is not a
    // harmless zero.
    std::memset(&extended, 0xA5, sizeof(extended));
    PCMWAVEFORMAT plain = PcmFormat(11025, 2, 16);
    std::memcpy(&extended.format, &plain, sizeof(plain));
    // A believable extra size: code that trusted it would carry 22 more bytes into the buffer's
    // format.
    extended.format.cbSize = 22;
    std::vector<uint8_t> samples(4410, 0);
    WaveObject* wave =
        AudioLoadWave(0, 0, reinterpret_cast<PCMWAVEFORMAT*>(&extended), 4410, samples.data());
    ASSERT_NE(wave, nullptr);
    DWORD size = 0;
    // A null record asks only for the size needed.
    ASSERT_EQ(StateOf(wave)->buffer->GetFormat(nullptr, 0, &size), DS_OK);
    EXPECT_EQ(size, sizeof(WAVEFORMATEX)) << "the buffer's format has cbSize 0";
    WAVEFORMATEX read = {};
    ASSERT_EQ(StateOf(wave)->buffer->GetFormat(&read, sizeof(read), &size), DS_OK);
    EXPECT_EQ(read.cbSize, 0);
    EXPECT_EQ(read.nSamplesPerSec, 11025u);
    // 11025 * 2 * 2 = 44100 bytes per second, so 4410 bytes last 100 ms.
    EXPECT_EQ(StateOf(wave)->durationMs, 100);
    wave->Close(wave);
}

// The order is part of the behaviour: the device is made before the arguments are looked at, so
// even a refused call leaves a device behind.
TEST_F(WaveTest, NullArgumentsGiveNullAfterTheDeviceIsMade) {
    PCMWAVEFORMAT format = PcmFormat(8000, 1, 8);
    uint8_t samples[64] = {};
    EXPECT_EQ(AudioLoadWave(0, 0, nullptr, 64, samples), nullptr);
    EXPECT_NE(CurrentDevice(), nullptr) << "the first call creates the device all the same";
    EXPECT_EQ(AudioLoadWave(0, 0, &format, 64, nullptr), nullptr);
    EXPECT_EQ(AudioLoadWave(0, 0, &format, 0, samples), nullptr) << "an empty sound is refused";
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 0);
}

// Goes through the platform calls of a creation and fails one at a time. Whatever had been made by
// then must be given back, while the device stays usable for the next wave.
TEST_F(WaveTest, EveryPlatformFailureOfTheCreationGivesNullAndLeavesNothing) {
    struct Case {
        const char* call;
        HRESULT result;
        // Decides the expected number of releases: none if CreateSoundBuffer itself failed,
        // exactly one for a later failure.
        bool bufferWasMade;
    };
    const Case cases[] = {
        {"IDirectSound::CreateSoundBuffer", DSERR_OUTOFMEMORY, false},
        {"IDirectSoundBuffer::Lock", DSERR_INVALIDCALL, true},
        {"IDirectSoundBuffer::Unlock", DSERR_INVALIDPARAM, true},
        {"IDirectSoundBuffer::GetCaps", DSERR_GENERIC, true},
        {"IDirectSoundBuffer::GetFormat", DSERR_GENERIC, true},
        {"IDirectSoundBuffer::SetFrequency", DSERR_CONTROLUNAVAIL, true},
    };
    PCMWAVEFORMAT format = PcmFormat(8000, 1, 16);
    // Made ahead of the loop, so the armed faults meet the creation of a wave and not that of the
    // device.
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    for (const Case& c : cases) {
        uint64_t releases = tavi::testing::FaultCalls("IDirectSoundBuffer::Release");
        tavi::testing::FaultArm(c.call, 1, c.result);
        EXPECT_EQ(MakeWave(format, 1600), nullptr) << c.call;
        EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 0) << c.call;
        // Matters most for the two lock cases: a failed Unlock must not leave a lock on record
        // either.
        EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0) << c.call;
        EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Release") - releases,
                  c.bufferWasMade ? 1u : 0u)
            << c.call;
        // Disarmed before the control wave, which has to succeed.
        tavi::testing::FaultsDisarm();
        // The device survives, and the next creation works.
        WaveObject* wave = MakeWave(format, 1600);
        ASSERT_NE(wave, nullptr) << c.call;
        EXPECT_EQ(wave->Close(wave), nullptr);
    }
    // The second GetFormat (the one with the record) fails as well as the first.
    tavi::testing::FaultArm("IDirectSoundBuffer::GetFormat", 2, DSERR_GENERIC);
    EXPECT_EQ(MakeWave(format, 1600), nullptr);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 0);
}

// The buffer's frequency is held between 100 and 200000, while the wave's state keeps the rate of
// its format. The two may therefore differ, and code that needs the true rate must read the state.
TEST_F(WaveTest, TheFrequencyIsClampedWhileTheRateIsKept) {
    // Lets the scripted driver take formats with rates as unusual as 50 or 384000.
    tavi::testing::ScriptSetLenientFormats(true);
    struct Case {
        uint32_t rate;
        DWORD frequency;
    };
    // 192 kHz plays at its own rate, not at the 100 kHz of DirectSound before version 9.
    const Case cases[] = {{50, 100},        {99, 100},        {100, 100},
                          {100000, 100000}, {100001, 100001}, {192000, 192000},
                          {200000, 200000}, {200001, 200000}, {384000, 200000}};
    // The table checks both sides of each limit: 99 rises to 100 and 100 stays; 200000 stays and
    // 200001 drops to 200000. 100001 passes unchanged.
    for (const Case& c : cases) {
        WaveObject* wave = MakeWave(PcmFormat(c.rate, 1, 8), 400);
        ASSERT_NE(wave, nullptr) << c.rate;
        DWORD frequency = 0;
        ASSERT_EQ(StateOf(wave)->buffer->GetFrequency(&frequency), DS_OK);
        EXPECT_EQ(frequency, c.frequency) << c.rate;
        EXPECT_EQ(StateOf(wave)->sampleRate, c.rate);
        wave->Close(wave);
    }
}

// A platform whose SetFrequency refuses rates above 100,000 (DirectSound before version 9):
// a faster wave plays at 100,000; a refusal at or below that, or of 100,000 too, is final.
TEST_F(WaveTest, ARefusedFastFrequencyFallsBackTo100000) {
    tavi::testing::ScriptSetLenientFormats(true);
    struct Case {
        uint32_t rate;
        uint32_t refusals;  // consecutive SetFrequency calls that fail
        bool made;
        DWORD frequency;
        uint64_t calls;
    };
    // 384000 is first clamped to 200000, refused, then tried at 100000: two calls. With two
    // refusals 192000 fails at both and no wave is made. 100000 and 44100 get one call, since
    // falling back to 100000 would repeat the same value or raise the rate.
    const Case cases[] = {
        {192000, 1, true, 100000, 2}, {100001, 1, true, 100000, 2}, {384000, 1, true, 100000, 2},
        {192000, 2, false, 0, 2},     {100000, 1, false, 0, 1},     {44100, 1, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.refusals << " refusals");
        // The driver's count runs on through the rows, so each row looks at the difference.
        const uint64_t before = tavi::testing::FaultCalls("IDirectSoundBuffer::SetFrequency");
        tavi::testing::FaultArm("IDirectSoundBuffer::SetFrequency", 1, DSERR_INVALIDPARAM,
                                c.refusals);
        WaveObject* wave = MakeWave(PcmFormat(c.rate, 1, 8), 400);
        tavi::testing::FaultsDisarm();
        EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::SetFrequency") - before, c.calls);
        ASSERT_EQ(wave != nullptr, c.made);
        if (wave == nullptr) {
            EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 0);
            // A wave that was rightly not made has no buffer to query.
            continue;
        }
        DWORD frequency = 0;
        ASSERT_EQ(StateOf(wave)->buffer->GetFrequency(&frequency), DS_OK);
        EXPECT_EQ(frequency, c.frequency);
        // Neither the clamp nor the fallback changes the rate kept in the state.
        EXPECT_EQ(StateOf(wave)->sampleRate, c.rate);
        wave->Close(wave);
    }
}

// The duration is a division by the byte rate, so zero has to be refused. The counts show where:
// after the buffer was created and its frequency set, which means that the buffer must then be
// released.
TEST_F(WaveTest, AZeroByteRateIsRefusedAfterTheBufferIsMade) {
    tavi::testing::ScriptSetLenientFormats(true);
    PCMWAVEFORMAT format = PcmFormat(8000, 1, 8);
    format.wf.nAvgBytesPerSec = 0;
    EXPECT_EQ(MakeWave(format, 800), nullptr);
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSound::CreateSoundBuffer"), 1u);
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::SetFrequency"), 1u);
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Release"), 1u);
}

// Calls the query and the set-up again on a finished wave, so stale values would show if a failure
// left them in place.
TEST_F(WaveTest, SetUpAndFormatQueryFailuresClearWhatTheyFill) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 800);
    ASSERT_NE(wave, nullptr);
    WaveState* state = StateOf(wave);

    // 14 bytes is the old WAVEFORMAT, which lacks the bits per sample, so the query must refuse it
    // as too short.
    tavi::testing::ScriptSetFormatSize(state->buffer, 14);
    PCMWAVEFORMAT pcm;
    // A non-zero fill, so that the zeros found later must have been written by the failing call.
    std::memset(&pcm, 0x5A, sizeof(pcm));
    EXPECT_STREQ(QueryBufferFormat(state->buffer, &pcm), "$9425");
    const PCMWAVEFORMAT zero = {};
    EXPECT_EQ(std::memcmp(&pcm, &zero, sizeof(pcm)), 0);
    // The set-up passes on the query's status and wipes the results of the earlier, successful
    // one.
    EXPECT_STREQ(SetUpWave(CurrentDevice(), wave), "$9425");
    EXPECT_EQ(state->bufferBytes, 0u);
    EXPECT_EQ(state->durationMs, 0);
    EXPECT_EQ(state->sampleRate, 0u);
    EXPECT_EQ(state->channels, 0);

    // Back to the 18 bytes of WAVEFORMATEX: the same wave can be set up again after a failure, and
    // 800 bytes at 8000 per second give 100 ms.
    tavi::testing::ScriptSetFormatSize(state->buffer, 18);
    ASSERT_EQ(QueryBufferFormat(state->buffer, &pcm), nullptr);
    EXPECT_EQ(pcm.wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(pcm.wf.nBlockAlign, 1);
    EXPECT_EQ(pcm.wBitsPerSample, 8);
    ASSERT_EQ(SetUpWave(CurrentDevice(), wave), nullptr);
    EXPECT_EQ(state->durationMs, 100);

    // Here the platform call fails instead of reporting a short size. The status differs, but the
    // record is cleared just the same.
    tavi::testing::FaultArm("IDirectSoundBuffer::GetFormat", 1, DSERR_GENERIC);
    std::memset(&pcm, 0x5A, sizeof(pcm));
    EXPECT_STREQ(QueryBufferFormat(state->buffer, &pcm), "$9433");
    EXPECT_EQ(std::memcmp(&pcm, &zero, sizeof(pcm)), 0);
    wave->Close(wave);
}

TEST_F(WaveTest, CreateFilledBufferChecksItsArgumentsFirst) {
    ASSERT_EQ(EnsureOutputDevice(), nullptr);
    // ReleaseWave is the deleter, so the wave is given back at the end of the test without going
    // through Close.
    std::unique_ptr<WaveObject, Status (*)(WaveObject*)> wave(AllocateWave(), ReleaseWave);
    ASSERT_NE(wave, nullptr);
    WAVEFORMATEX format = {};
    uint8_t bytes[16] = {};
    EXPECT_STREQ(CreateFilledBuffer(nullptr, wave.get(), &format, 16, bytes), "$9405");
    EXPECT_STREQ(CreateFilledBuffer(CurrentDevice(), nullptr, &format, 16, bytes), "$9405");
    EXPECT_STREQ(CreateFilledBuffer(CurrentDevice(), wave.get(), nullptr, 16, bytes), "$9405");
    EXPECT_STREQ(CreateFilledBuffer(CurrentDevice(), wave.get(), &format, 16, nullptr), "$9405");
    // No refused call reached the driver, so the null checks come before any platform call.
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSound::CreateSoundBuffer"), 0u);
    EXPECT_STREQ(FillSoundBuffer(nullptr, bytes, 16), "$9405");
}

// The host calls through these slots, so each must hold the function of its own name; two swapped
// slots with equal signatures would still compile.
TEST_F(WaveTest, AllocatedWavesHaveTheirSlotsInOrderAndAZeroState) {
    WaveObject* wave = AllocateWave();
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(wave->Detach), reinterpret_cast<void*>(&Detach));
    EXPECT_EQ(reinterpret_cast<void*>(wave->Attach), reinterpret_cast<void*>(&Attach));
    EXPECT_EQ(reinterpret_cast<void*>(wave->PlayRange), reinterpret_cast<void*>(&PlayRange));
    EXPECT_EQ(reinterpret_cast<void*>(wave->SetVolumePan), reinterpret_cast<void*>(&SetVolumePan));
    EXPECT_EQ(reinterpret_cast<void*>(wave->GetInfo), reinterpret_cast<void*>(&GetInfo));
    EXPECT_EQ(reinterpret_cast<void*>(wave->Close), reinterpret_cast<void*>(&Close));
    EXPECT_EQ(reinterpret_cast<void*>(wave->GetOverview), reinterpret_cast<void*>(&GetOverview));
    EXPECT_EQ(reinterpret_cast<void*>(wave->SaveAs), reinterpret_cast<void*>(&SaveAs));
    EXPECT_EQ(reinterpret_cast<void*>(wave->ReadPcm), reinterpret_cast<void*>(&ReadPcm));
    EXPECT_EQ(reinterpret_cast<void*>(wave->ReadFrames), reinterpret_cast<void*>(&ReadFrames));
    // Every byte, padding included, as calloc leaves it.
    const uint8_t zero[sizeof(WaveState)] = {};
    EXPECT_EQ(std::memcmp(wave->state, zero, sizeof(zero)), 0);
    EXPECT_STREQ(wave->Close(wave), "$9405") << "no device yet";
}

TEST_F(WaveTest, CloseReleasesTheBufferAndAnswersMissingParts) {
    // Called directly, since a null wave has no slot to call through.
    EXPECT_STREQ(Close(nullptr), "$9405");
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 800);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 1);
    EXPECT_EQ(wave->Close(wave), nullptr);
    EXPECT_EQ(tavi::testing::LedgerLive("IDirectSoundBuffer"), 0);

    // A wave without a state: its memory is freed all the same.
    WaveObject* stateless = AllocateWave();
    ASSERT_NE(stateless, nullptr);
    // The state comes from calloc, so free is its match. The pointer is cleared afterwards so that
    // Close does not free it a second time.
    std::free(stateless->state);
    stateless->state = nullptr;
    EXPECT_STREQ(Close(stateless), "$9405");
}

TEST_F(WaveTest, CloseAfterUnloadFreesTheWaveWithoutReleasingTheBuffer) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 800);
    ASSERT_NE(wave, nullptr);
    // Saved now, because Close frees the state that holds the pointer.
    IDirectSoundBuffer* buffer = StateOf(wave)->buffer;
    uint64_t releases = tavi::testing::FaultCalls("IDirectSoundBuffer::Release");
    test::UnloadLibrary();
    // The missing device is reported, but the wave is gone all the same and must not be used
    // again.
    EXPECT_STREQ(wave->Close(wave), "$9405");
    // Once the device is gone, Close leaves the buffer alone, so the count has not moved.
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Release"), releases);
    // The host's buffer outlived its device; let it go so the ledger ends empty.
    if (tavi::testing::LedgerLive("IDirectSoundBuffer") > 0) buffer->Release();
}

}  // namespace
}  // namespace tavi
