// ReadPcm: the buffer's format and leading bytes, and the empty result of every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "samples/float_waves.h"
#include "samples/stranded_lock.h"
#include "support/library_fixture.h"

namespace tavi {
namespace {

using test::LibraryTest;
using test::PcmFormat;

using ReadPcmTest = LibraryTest;

// Compares all 16 bytes of the record with a value-initialised one, so a single byte left over
// from the 0x5A fill the tests put in beforehand is enough to fail it.
bool IsZero(const PCMWAVEFORMAT& format) {
    const PCMWAVEFORMAT zero = {};
    return std::memcmp(&format, &zero, sizeof(format)) == 0;
}

// The bytewise compare takes in the derived fields too, the block alignment and the average byte
// rate, not just tag, rate, channels and width.
bool SameFormat(const PCMWAVEFORMAT& a, const PCMWAVEFORMAT& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Steps by 7, which shares no factor with 256, so any 256 bytes in a row are all different and a
// copy from the wrong offset shows. Byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps to
// 6.
std::vector<uint8_t> Ramp(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// Covers a capacity above, equal to and below the buffer's size. In the last row frames are 2
// bytes, so 881 bytes end halfway through a sample: the count is not rounded down to 880.
TEST_F(ReadPcmTest, CopiesMinOfCapacityAndBufferWithTheFormat) {
    struct Case {
        PCMWAVEFORMAT format;
        uint32_t bufferBytes;
        uint32_t capacity;
    };
    const Case cases[] = {
        {PcmFormat(44100, 2, 16), 1764, 100000},  // more room than sound: all of it
        {PcmFormat(44100, 2, 16), 1764, 1764},
        {PcmFormat(44100, 2, 16), 1764, 1000},  // less: the leading bytes
        {PcmFormat(8000, 1, 8), 801, 3},
        {PcmFormat(22050, 1, 16), 882, 881},  // not a whole frame: copied as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bufferBytes << " bytes, capacity " << c.capacity);
        std::vector<uint8_t> sound = Ramp(c.bufferBytes);
        WaveObject* wave = MakeWave(c.format, sound);
        ASSERT_NE(wave, nullptr);
        PCMWAVEFORMAT format;
        // Filled with a pattern so that a field the call does not write shows up in the comparison
        // below.
        std::memset(&format, 0x5A, sizeof(format));
        // In and out: the room in the destination going in, the number of bytes copied coming out.
        uint32_t count = c.capacity;
        // Eight guard bytes beyond the stated capacity catch a write that runs past it.
        std::vector<uint8_t> dest(c.capacity + 8, 0xEE);
        EXPECT_EQ(wave->ReadPcm(wave, &format, &count, dest.data()), nullptr);
        const uint32_t expected = c.capacity < c.bufferBytes ? c.capacity : c.bufferBytes;
        EXPECT_EQ(count, expected);
        EXPECT_TRUE(SameFormat(format, c.format));
        EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + expected, dest.begin()));
        // Starts at the copied count, not at the capacity: with room for 100000 bytes and 1764 of
        // sound, bytes 1764 onwards must keep 0xEE, so spare room is not cleared.
        for (size_t i = expected; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], 0xEE) << "past the count: " << i;
        wave->Close(wave);
    }
}

// A float wave reports the float tag, from a plain record or an extensible one (whose 16 bytes
// could not carry the SubFormat), and its bytes unchanged.
TEST_F(ReadPcmTest, FloatReportsTheFloatTagAndItsBytes) {
    // Three stereo frames, 24 bytes. 1.5f would show clamping, and -0.0f a conversion that loses
    // the sign, since the result is compared as bytes.
    const std::vector<float> values = {0.25f, -0.5f, 1.5f, -1e-30f, 0.0f, -0.0f};
    for (bool extensible : {false, true}) {
        SCOPED_TRACE(extensible ? "extensible" : "plain");
        WaveObject* wave = test::MakeFloatWave(48000, 2, values, extensible);
        ASSERT_NE(wave, nullptr);
        PCMWAVEFORMAT format;
        std::memset(&format, 0x5A, sizeof(format));
        uint32_t count = 100;
        std::vector<uint8_t> dest(100, 0xEE);
        ASSERT_EQ(wave->ReadPcm(wave, &format, &count, dest.data()), nullptr);
        // Only the tag differs from a 32-bit integer record; block alignment and byte rate depend
        // on width, channels and rate alone.
        PCMWAVEFORMAT expected = PcmFormat(48000, 2, 32);
        expected.wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        EXPECT_TRUE(SameFormat(format, expected));
        EXPECT_EQ(count, 24u);
        dest.resize(count);
        EXPECT_EQ(dest, test::FloatBytes(values));

        // The extensible record is read twice: for the 16 bytes, then for its SubFormat; a
        // failure of either leaves the empty result.
        for (int call = 1; call <= (extensible ? 4 : 2); ++call) {
            // Each read of the record takes two GetFormat calls, so a plain wave has two to fail
            // and an extensible one four. The number counts from the arming, not from the calls
            // already made above.
            tavi::testing::FaultArm("IDirectSoundBuffer::GetFormat", call, DSERR_GENERIC);
            count = 100;
            EXPECT_STREQ(wave->ReadPcm(wave, &format, &count, dest.data()), "$9433") << call;
            EXPECT_TRUE(IsZero(format));
            EXPECT_EQ(count, 0u);
            tavi::testing::FaultsDisarm();
        }
        wave->Close(wave);
    }
}

TEST_F(ReadPcmTest, MissingPointersGiveNullPointerAndClearWhatIsGiven) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 64);
    ASSERT_NE(wave, nullptr);
    struct Case {
        const char* name;
        bool wave;
        bool format;
        bool count;
        bool dest;
    };
    const Case cases[] = {{"wave", false, true, true, true},
                          {"format", true, false, true, true},
                          {"count", true, true, false, true},
                          {"destination", true, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PCMWAVEFORMAT format;
        std::memset(&format, 0x5A, sizeof(format));
        uint32_t count = 64;
        std::vector<uint8_t> dest(64, 0xEE);
        uint64_t locks = tavi::testing::FaultCalls("IDirectSoundBuffer::Lock");
        // Called as a free function because the row without a wave has no object to call through.
        EXPECT_STREQ(ReadPcm(c.wave ? wave : nullptr, c.format ? &format : nullptr,
                             c.count ? &count : nullptr, c.dest ? dest.data() : nullptr),
                     "$9405");
        if (c.format) {
            EXPECT_TRUE(IsZero(format));
        }
        if (c.count) {
            EXPECT_EQ(count, 0u);
        }
        // The capacity of 64 was valid, yet the destination is not cleared: only the format and
        // the count are reset when a pointer is missing.
        EXPECT_EQ(dest, std::vector<uint8_t>(64, 0xEE));
        EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Lock"), locks);
    }
    wave->Close(wave);

    // No output device: the same, before the wave is looked at.
    test::UnloadLibrary();
    WaveObject* bare = AllocateWave();
    ASSERT_NE(bare, nullptr);
    PCMWAVEFORMAT format;
    std::memset(&format, 0x5A, sizeof(format));
    uint32_t count = 64;
    uint8_t dest[4] = {1, 2, 3, 4};
    // All four pointers are given here, so this status does not come from a missing argument.
    EXPECT_STREQ(ReadPcm(bare, &format, &count, dest), "$9405");
    EXPECT_TRUE(IsZero(format));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dest[0], 1);
    ReleaseWave(bare);
}

TEST_F(ReadPcmTest, EveryFailureLeavesAZeroFormatAndNoBytes) {
    struct Case {
        const char* call;
        uint32_t nth;
        HRESULT result;
        const char* message;
        // What the first 300 bytes hold, which depends on how far the call got: untouched before
        // the lock, zeroed when the lock fails, the sound itself when only the unlock fails.
        enum { kUntouched, kZeroed, kCopied } dest;
    };
    // The status follows the HRESULT, not the call that returned it: DSERR_INVALIDPARAM gives
    // "$9431" from the second GetFormat and from Unlock alike.
    const Case cases[] = {
        {"IDirectSoundBuffer::GetFormat", 1, DSERR_GENERIC, "$9433", Case::kUntouched},
        {"IDirectSoundBuffer::GetFormat", 2, DSERR_INVALIDPARAM, "$9431", Case::kUntouched},
        {"IDirectSoundBuffer::GetCaps", 1, DSERR_INVALIDCALL, "$9432", Case::kUntouched},
        {"IDirectSoundBuffer::Lock", 1, DSERR_BUFFERLOST, "$9441", Case::kZeroed},
        {"IDirectSoundBuffer::Unlock", 1, DSERR_INVALIDPARAM, "$9431", Case::kCopied},
    };
    std::vector<uint8_t> sound = Ramp(400);
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 16), sound);
    ASSERT_NE(wave, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.call << " #" << c.nth);
        tavi::testing::FaultArm(c.call, c.nth, c.result);
        PCMWAVEFORMAT format;
        std::memset(&format, 0x5A, sizeof(format));
        // Capacity 300 lies below both the 400 bytes of sound and the 320 of the destination, so
        // the last 20 bytes must keep 0xEE in every row.
        uint32_t count = 300;
        std::vector<uint8_t> dest(320, 0xEE);
        EXPECT_STREQ(wave->ReadPcm(wave, &format, &count, dest.data()), c.message);
        EXPECT_TRUE(IsZero(format));
        EXPECT_EQ(count, 0u);
        for (size_t i = 0; i < dest.size(); ++i) {
            uint8_t expected = 0xEE;
            if (i < 300 && c.dest == Case::kZeroed) expected = 0;
            if (i < 300 && c.dest == Case::kCopied) expected = sound[i];
            ASSERT_EQ(dest[i], expected) << i;
        }
        // The failed Unlock leaves the 300 bytes locked. They have to be given back before the
        // ledger is checked and before the next use of this buffer.
        if (c.dest == Case::kCopied) {
            EXPECT_TRUE(test::GiveBackStrandedLock(StateOf(wave)->buffer, 300));
        }
        EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);
        tavi::testing::FaultsDisarm();
    }

    // A format record shorter than 16 bytes.
    tavi::testing::ScriptSetFormatSize(StateOf(wave)->buffer, 14);
    PCMWAVEFORMAT format;
    uint32_t count = 10;
    uint8_t dest[10];
    // Fourteen bytes hold a WAVEFORMAT but not the wBitsPerSample after it. This has a status of
    // its own, which none of the fault rows above gives.
    EXPECT_STREQ(wave->ReadPcm(wave, &format, &count, dest), "$9425");
    EXPECT_TRUE(IsZero(format));
    EXPECT_EQ(count, 0u);
    wave->Close(wave);
}

TEST_F(ReadPcmTest, ZeroCapacityStillLocks) {
    WaveObject* wave = MakeWave(PcmFormat(8000, 1, 8), 64);
    ASSERT_NE(wave, nullptr);
    uint64_t locks = tavi::testing::FaultCalls("IDirectSoundBuffer::Lock");
    PCMWAVEFORMAT format;
    std::memset(&format, 0x5A, sizeof(format));
    uint32_t count = 0;
    uint8_t dest[1] = {0xEE};
    // DirectSound refuses a lock of no bytes, and that decides the result.
    EXPECT_STREQ(wave->ReadPcm(wave, &format, &count, dest), "$9431");
    // One more Lock call proves that a zero count takes no early way out. A caller therefore
    // cannot pass zero to learn just the format: the refused lock clears it.
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Lock"), locks + 1);
    EXPECT_TRUE(IsZero(format));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dest[0], 0xEE);
    wave->Close(wave);
}

}  // namespace
}  // namespace tavi
