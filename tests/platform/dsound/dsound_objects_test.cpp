// The DirectSound stand-in's objects: argument rules and result codes, reference counting,
// the ledger, locks that wrap, and the fault table's reach into every method.
#include <functional>

#include "platform/dsound/dsound_helpers.h"

namespace tavi::test {
namespace {

using tavi::testing::LedgerLive;

// One row of the creation table. The change function gets the descriptor and the format by
// reference, after both were filled with accepted values, so a row states only its departure from
// a good request and expected is the result of that one departure.
struct BufferCase {
    const char* name;
    std::function<void(DSBUFFERDESC&, WAVEFORMATEX&)> change;
    HRESULT expected;
};

// The empty subclass gives these tests a suite name of their own while they keep the ds_ and
// buffers_ members of ScriptedTest.
class BufferRules : public ScriptedTest {};

TEST_F(BufferRules, CreateSoundBufferChecksDescriptorAndFormat) {
    // Rows edit a 4096-byte buffer of 44100 Hz, 2 channels, 16 bits: block align 4, byte rate
    // 176400. Where a limit is tested, the rows come in pairs around it, such as rate 99 refused
    // and 100 taken, or 200000 taken and 200001 refused, so a limit that moves by one fails a row.
    const BufferCase cases[] = {
        {"plain 16-bit stereo", [](DSBUFFERDESC&, WAVEFORMATEX&) {}, DS_OK},
        {"current descriptor size",
         [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwSize = sizeof(DSBUFFERDESC); }, DS_OK},
        {"descriptor size 0", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwSize = 0; },
         DSERR_INVALIDPARAM},
        {"descriptor size one short",
         [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwSize = sizeof(DSBUFFERDESC1) - 1; },
         DSERR_INVALIDPARAM},
        {"3 bytes", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = 3; },
         DSERR_INVALIDPARAM},
        {"4 bytes", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = 4; }, DS_OK},
        {"0 bytes", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwBufferBytes = 0; },
         DSERR_INVALIDPARAM},
        {"no format", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.lpwfxFormat = nullptr; },
         DSERR_INVALIDPARAM},
        {"primary buffer",
         [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwFlags |= DSBCAPS_PRIMARYBUFFER; },
         DSERR_UNSUPPORTED},
        {"unknown flag", [](DSBUFFERDESC& d, WAVEFORMATEX&) { d.dwFlags |= 0x80000000u; },
         DSERR_INVALIDPARAM},
        {"32-bit float stereo", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(44100, 2); }, DS_OK},
        {"32-bit float mono at 192000 Hz",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(192000, 1); }, DS_OK},
        {"float with a cbSize", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(48000, 2, 22); },
         DS_OK},
        {"16-bit float",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; },
         DSERR_BADFORMAT},
        {"24-bit float",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             // Built through Pcm so that the block align (6) and byte rate fit 24 bits. The same
             // layout is accepted as PCM further down, so the refusal can only come from the
             // pairing of the float tag with this width.
             f = Pcm(48000, 2, 24);
             f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
         },
         DSERR_BADFORMAT},
        {"64-bit float",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             // A stereo frame of 64-bit samples is 16 bytes. Only the tag is changed after Pcm has
             // laid the record out, which keeps the sizes consistent with the width.
             f = Pcm(48000, 2, 64);
             f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
         },
         DS_OK},
        {"float three channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(48000, 3); },
         DS_OK},
        {"float nine channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(48000, 9); },
         DSERR_BADFORMAT},
        {"float rate 200001", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Float(200001, 2); },
         DSERR_BADFORMAT},
        {"float byte rate off by one",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             // A float stereo frame is 8 bytes, so the exact byte rate is 48000 x 8 = 384000 and
             // this row asks for 384001. It is accepted: a wrong byte rate is let through, and
             // only the 0 of a later row is refused.
             f = Float(48000, 2);
             f.nAvgBytesPerSec += 1;
         },
         DS_OK},
        {"A-law tag", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.wFormatTag = 6; }, DSERR_BADFORMAT},
        {"8-bit mono", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(22050, 1, 8); }, DS_OK},
        {"24-bit stereo", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(48000, 2, 24); }, DS_OK},
        {"32-bit mono", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(48000, 1, 32); }, DS_OK},
        {"12 bits",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             // Two channels of 12 bits make 24 bits, a block of 3 bytes, and 44100 x 3 = 132300
             // bytes a second. With the arithmetic right, what is left to refuse is the width
             // itself.
             f.wBitsPerSample = 12;
             f.nBlockAlign = 3;
             f.nAvgBytesPerSec = 44100 * 3;
         },
         DSERR_BADFORMAT},
        {"no channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(44100, 0, 16); },
         DSERR_BADFORMAT},
        {"three channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(44100, 3, 16); }, DS_OK},
        {"5.1 24-bit", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(48000, 6, 24); }, DS_OK},
        {"eight channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(44100, 8, 16); }, DS_OK},
        {"nine channels", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(44100, 9, 16); },
         DSERR_BADFORMAT},
        // The byte rate follows the block align: only the block align rule refuses these.
        {"block align too large",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             f.nBlockAlign = 8;
             f.nAvgBytesPerSec = 44100 * 8;
         },
         DSERR_BADFORMAT},
        {"block align too small",
         [](DSBUFFERDESC&, WAVEFORMATEX& f) {
             f.nBlockAlign = 2;
             f.nAvgBytesPerSec = 44100 * 2;
         },
         DSERR_BADFORMAT},
        {"rate 99", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(99, 2, 16); }, DSERR_BADFORMAT},
        {"rate 100", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(100, 2, 16); }, DS_OK},
        {"rate 100000", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(100000, 2, 16); }, DS_OK},
        {"rate 100001", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(100001, 2, 16); }, DS_OK},
        {"rate 176400", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(176400, 2, 16); }, DS_OK},
        {"rate 192000", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(192000, 2, 24); }, DS_OK},
        {"rate 200000", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(200000, 2, 16); }, DS_OK},
        {"rate 200001", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(200001, 2, 16); },
         DSERR_BADFORMAT},
        {"rate 384000", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f = Pcm(384000, 2, 16); },
         DSERR_BADFORMAT},
        {"byte rate 0", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; },
         DSERR_BADFORMAT},
        {"byte rate off by one", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.nAvgBytesPerSec += 1; },
         DS_OK},
        {"cbSize ignored", [](DSBUFFERDESC&, WAVEFORMATEX& f) { f.cbSize = 22; }, DS_OK},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are built anew for each row, since change writes into them; an edit from
        // one row must not reach the next.
        WAVEFORMATEX format = Pcm(44100, 2, 16);
        DSBUFFERDESC desc = Desc(4096, &format);
        c.change(desc, format);
        // The out pointer starts as a non-null value that is no object. A refused call must
        // therefore write null itself: had it left the place alone, the null check below would
        // fail.
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(uintptr_t{1});
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected);
        if (c.expected == DS_OK) {
            ASSERT_NE(buffer, nullptr);
            // Each accepted buffer is given up at once, which the ledger check after the loop
            // depends on.
            buffer->Release();
        } else {
            EXPECT_EQ(buffer, nullptr);
        }
    }
    // Zero live buffers covers the refused rows too: a creation that made its object and then
    // failed without destroying it would still be counted here.
    EXPECT_EQ(LedgerLive("IDirectSoundBuffer"), 0);
}

// Accepted records are read back through GetFormat and compared byte for byte with what was given,
// so this test covers the keeping of the extensible record as well as the checks on it.
TEST_F(BufferRules, CreateSoundBufferTakesExtensiblePcmWhole) {
    const struct {
        const char* name;
        std::function<void(Extensible&)> change;
        HRESULT expected;
    } cases[] = {
        {"24-bit stereo", [](Extensible&) {}, DS_OK},
        {"16-bit at 96000 Hz", [](Extensible& e) { e = ExtensiblePcm(96000, 2, 16); }, DS_OK},
        {"20 valid bits of 24", [](Extensible& e) { e.validBits = 20; }, DS_OK},
        {"valid bits 0: all", [](Extensible& e) { e.validBits = 0; }, DS_OK},
        {"25 valid bits of 24", [](Extensible& e) { e.validBits = 25; }, DSERR_BADFORMAT},
        {"longer cbSize", [](Extensible& e) { e.format.cbSize = 30; }, DS_OK},
        {"cbSize 0", [](Extensible& e) { e.format.cbSize = 0; }, DSERR_BADFORMAT},
        {"cbSize 21", [](Extensible& e) { e.format.cbSize = 21; }, DSERR_BADFORMAT},
        {"32-bit float", [](Extensible& e) { e = ExtensibleFloat(48000, 2); }, DS_OK},
        {"32-bit float mono at 96000 Hz", [](Extensible& e) { e = ExtensibleFloat(96000, 1); },
         DS_OK},
        {"24-bit float", [](Extensible& e) { e.subFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT; },
         DSERR_BADFORMAT},
        {"64-bit float",
         [](Extensible& e) {
             // The 64-bit PCM row below starts from the same record and is refused; changing the
             // first field of the subformat to float is all that makes this one acceptable.
             e = ExtensiblePcm(48000, 2, 64);
             e.subFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
         },
         DS_OK},
        {"64-bit PCM", [](Extensible& e) { e = ExtensiblePcm(48000, 2, 64); }, DSERR_BADFORMAT},
        {"float subformat's tail differs",
         [](Extensible& e) {
             // Data1 still says float and one bit of the tail is flipped, so the row passes only
             // if the whole subformat identifier is compared, not just its leading number.
             e = ExtensibleFloat(48000, 2);
             e.subFormat.Data4[0] ^= 1;
         },
         DSERR_BADFORMAT},
        {"subformat's tail differs", [](Extensible& e) { e.subFormat.Data4[7] ^= 1; },
         DSERR_BADFORMAT},
        {"12 bits", [](Extensible& e) { e = ExtensiblePcm(44100, 2, 12); }, DSERR_BADFORMAT},
        {"three channels", [](Extensible& e) { e = ExtensiblePcm(44100, 3, 24); }, DS_OK},
        {"7.1 with its mask",
         [](Extensible& e) {
             // The mask 0x63F has eight bits set, one for each of the eight channels. The 5.1 row
             // below sets six bits on a stereo format and is accepted too, so the mask is not held
             // against the channel count.
             e = ExtensiblePcm(48000, 8, 16);
             e.channelMask = 0x63F;
         },
         DS_OK},
        {"nine channels", [](Extensible& e) { e = ExtensiblePcm(44100, 9, 16); }, DSERR_BADFORMAT},
        {"mask of 5.1 on stereo", [](Extensible& e) { e.channelMask = 0x3F; }, DS_OK},
        {"block align off",
         [](Extensible& e) {
             // Two channels of 24 bits need 6 bytes. The byte rate is moved along with the wrong
             // block align, so the two agree with each other and only the block align can be at
             // fault.
             e.format.nBlockAlign = 4;
             e.format.nAvgBytesPerSec = 48000 * 4;
         },
         DSERR_BADFORMAT},
        {"24-bit at 192000 Hz", [](Extensible& e) { e = ExtensiblePcm(192000, 2, 24); }, DS_OK},
        {"rate 200001", [](Extensible& e) { e = ExtensiblePcm(200001, 2, 16); }, DSERR_BADFORMAT},
        {"byte rate off by one", [](Extensible& e) { e.format.nAvgBytesPerSec += 1; }, DS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes past the record's 22 are the caller's; none of them is kept.
        uint8_t given[64];
        // The 64 bytes leave room for a cbSize larger than 22. The row with 30 describes 18 + 30 =
        // 48 bytes, all inside this array and all initialised, so a callee that reads the full
        // stated length stays in bounds.
        std::memset(given, 0xA5, sizeof(given));
        Extensible record = ExtensiblePcm(48000, 2, 24);
        c.change(record);
        std::memcpy(given, &record, sizeof(record));
        DSBUFFERDESC desc = Desc(4800, reinterpret_cast<WAVEFORMATEX*>(given));
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(uintptr_t{1});
        // An ASSERT leaves the whole test at the first wrong result, unlike the EXPECT in the
        // previous table; the lines below need to know for certain whether a buffer exists.
        ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected);
        if (c.expected != DS_OK) {
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        ASSERT_NE(buffer, nullptr);
        DWORD size = 0;
        // A null record with a place for the size is a query. The answer is the 18 bytes of the
        // plain record plus 22 of extension, 40, also for the row whose cbSize was 30.
        EXPECT_EQ(buffer->GetFormat(nullptr, 0, &size), DS_OK);
        EXPECT_EQ(size, 40u);
        uint8_t back[64];
        // The fill differs from the 0xA5 used for the input, so a byte that was copied from beyond
        // the given record can be told from one that was never written.
        std::memset(back, 0xEE, sizeof(back));
        // One byte short of 40 is refused outright rather than answered with a truncated record.
        EXPECT_EQ(buffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(back), 39, &size),
                  DSERR_INVALIDPARAM);
        // A place larger than the record is accepted, and the size reported is what the record
        // takes, not the 64 offered.
        ASSERT_EQ(buffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(back), sizeof(back), &size),
                  DS_OK);
        EXPECT_EQ(size, 40u);
        record.format.cbSize = 22;  // a longer record is kept as far as its 22
        EXPECT_EQ(std::memcmp(back, &record, sizeof(record)), 0);
        EXPECT_EQ(back[40], 0xEE) << "nothing written past the record";
        buffer->Release();
    }
    EXPECT_EQ(LedgerLive("IDirectSoundBuffer"), 0);
}

// Three requests with one fault each: no descriptor, no place for the result, and an outer object
// for aggregation. The device itself is passed as the outer object because any non-null pointer
// will do to ask for aggregation.
TEST_F(BufferRules, CreateSoundBufferRefusesMissingPlacesAndAggregation) {
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    DSBUFFERDESC desc = Desc(4096, &format);
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(nullptr, &buffer, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, nullptr, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, reinterpret_cast<IUnknown*>(ds_)),
              DSERR_NOAGGREGATION);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(BufferRules, LenientFormatsAcceptOddRatesAndByteRates) {
    tavi::testing::ScriptSetLenientFormats(true);
    // 50 Hz lies under the strict minimum of 100 and 250000 Hz over the strict maximum of 200000;
    // both would be refused without the switch set above. The frequency read back shows that the
    // odd rate is kept, not clamped into the strict range.
    for (WAVEFORMATEX format : {Pcm(50, 2, 16), Pcm(250000, 2, 16)}) {
        IDirectSoundBuffer* buffer = Make(4096, format);
        ASSERT_NE(buffer, nullptr);
        DWORD frequency = 0;
        EXPECT_EQ(buffer->GetFrequency(&frequency), DS_OK);
        EXPECT_EQ(frequency, format.nSamplesPerSec);
    }
    WAVEFORMATEX noByteRate = Pcm(44100, 2, 16);
    // In the strict table a byte rate of 0 gives DSERR_BADFORMAT. Here it must be accepted and
    // come back as 0, not replaced by 44100 x 4.
    noByteRate.nAvgBytesPerSec = 0;
    IDirectSoundBuffer* buffer = Make(4096, noByteRate);
    ASSERT_NE(buffer, nullptr);
    WAVEFORMATEX back = {};
    // The place for the size may be null as long as a record is given; with both missing the call
    // is refused, as CapsAndFormatRecords checks.
    EXPECT_EQ(buffer->GetFormat(&back, sizeof(back), nullptr), DS_OK);
    EXPECT_EQ(back.nAvgBytesPerSec, 0u);
}

// A byte rate that is not rate x block align is kept as given, as DirectSound keeps it (Wine's
// GetFormat answers 1000 for a stereo 16-bit 44100 Hz buffer made with 1000).
TEST_F(BufferRules, AByteRateOtherThanRateTimesBlockAlignIsKept) {
    // The exact value would be 176400, so these are far too small, half of it and three times it.
    // All lie away from the off-by-one case, which shows there is no tolerance band around the
    // right value.
    for (DWORD given : {1000u, 88200u, 529200u}) {
        SCOPED_TRACE(given);
        WAVEFORMATEX format = Pcm(44100, 2, 16);
        format.nAvgBytesPerSec = given;
        IDirectSoundBuffer* buffer = Make(4096, format);
        ASSERT_NE(buffer, nullptr);
        WAVEFORMATEX back = {};
        EXPECT_EQ(buffer->GetFormat(&back, sizeof(back), nullptr), DS_OK);
        EXPECT_EQ(back.nAvgBytesPerSec, given);
        EXPECT_EQ(back.nBlockAlign, 4u);
    }
}

// Sizes up to 2^31 - 1 bytes, past Windows' DSBSIZE_MAX (0x0FFFFFFF): the size is checked
// before the format, so a refused format shows that the size was taken, with nothing allocated.
TEST_F(BufferRules, SizesUpToTwoGibibytesLessOneAreTaken) {
    const struct {
        DWORD bytes;
        HRESULT expected;
    } cases[] = {
        {3, DSERR_INVALIDPARAM},           {4, DSERR_BADFORMAT},
        {0x0FFFFFFFu, DSERR_BADFORMAT},    {0x10000000u, DSERR_BADFORMAT},
        {0x7FFFFFFFu, DSERR_BADFORMAT},    {0x80000000u, DSERR_INVALIDPARAM},
        {0xFFFFFFFFu, DSERR_INVALIDPARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The 12 bits make this format one that is always refused here. DSERR_BADFORMAT thus means
        // the size passed, and DSERR_INVALIDPARAM that it did not: 0x7FFFFFFF gets as far as the
        // format, 0x80000000 does not.
        WAVEFORMATEX format = Pcm(44100, 2, 12);
        DSBUFFERDESC desc = Desc(c.bytes, &format);
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(uintptr_t{1});
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected);
        EXPECT_EQ(buffer, nullptr);
    }

    // The largest buffer itself: its memory is asked for but, apart from the page written
    // here, never touched.
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    // This size is odd although a frame takes 4 bytes. The caps below must report the same number,
    // so the size is not rounded down to whole frames.
    DSBUFFERDESC desc = Desc(0x7FFFFFFFu, &format);
    IDirectSoundBuffer* buffer = nullptr;
    const HRESULT made = ds_->CreateSoundBuffer(&desc, &buffer, nullptr);
    // Lack of memory says nothing about the size rule, so it skips the test instead of failing it.
    // The table above has already run by then.
    if (made == DSERR_OUTOFMEMORY) GTEST_SKIP() << "no 2 GiB of address space to be had here";
    ASSERT_EQ(made, DS_OK);
    // Made directly, without Make, so the buffer is put on the fixture's list by hand; the test
    // does not release it itself.
    buffers_.push_back(buffer);
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwBufferBytes, 0x7FFFFFFFu);
    // The last valid offset, one less than the size. It is no multiple of 4 and must still be read
    // back unchanged.
    EXPECT_EQ(buffer->SetCurrentPosition(0x7FFFFFFEu), DS_OK);
    EXPECT_EQ(PlayCursor(buffer), 0x7FFFFFFEu);
    LPVOID a1 = nullptr, a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    // 0x7FFFFFEF + 16 = 0x7FFFFFFF, exactly the end of the buffer. The region therefore does not
    // wrap and all 16 bytes arrive in the first part; an end computed in signed or rounded
    // arithmetic would show up here.
    ASSERT_EQ(buffer->Lock(0x7FFFFFEFu, 16, &a1, &b1, &a2, &b2, 0), DS_OK);
    EXPECT_EQ(b1, 16u);
    std::memset(a1, 0x11, b1);
    EXPECT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
}

// Each call carries two results because it is made on two buffers: one created with the control
// flags, one without them.
struct SetterCase {
    const char* name;
    std::function<HRESULT(IDirectSoundBuffer*)> call;
    HRESULT withControl;
    HRESULT withoutControl;
};

TEST_F(BufferRules, SettersCheckRangesAndControls) {
    // The control is checked before the range: volume -10001 gives DSERR_INVALIDPARAM where volume
    // can be controlled, but DSERR_CONTROLUNAVAIL where it cannot. Both ends of every range are
    // tried with the value just outside; frequency 0 is the exception below 100, standing for the
    // format's own rate.
    const SetterCase cases[] = {
        {"volume -10001", [](IDirectSoundBuffer* b) { return b->SetVolume(-10001); },
         DSERR_INVALIDPARAM, DSERR_CONTROLUNAVAIL},
        {"volume -10000", [](IDirectSoundBuffer* b) { return b->SetVolume(-10000); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"volume 0", [](IDirectSoundBuffer* b) { return b->SetVolume(0); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"volume 1", [](IDirectSoundBuffer* b) { return b->SetVolume(1); }, DSERR_INVALIDPARAM,
         DSERR_CONTROLUNAVAIL},
        {"pan -10001", [](IDirectSoundBuffer* b) { return b->SetPan(-10001); }, DSERR_INVALIDPARAM,
         DSERR_CONTROLUNAVAIL},
        {"pan -10000", [](IDirectSoundBuffer* b) { return b->SetPan(-10000); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"pan 10000", [](IDirectSoundBuffer* b) { return b->SetPan(10000); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"pan 10001", [](IDirectSoundBuffer* b) { return b->SetPan(10001); }, DSERR_INVALIDPARAM,
         DSERR_CONTROLUNAVAIL},
        {"frequency 99", [](IDirectSoundBuffer* b) { return b->SetFrequency(99); },
         DSERR_INVALIDPARAM, DSERR_CONTROLUNAVAIL},
        {"frequency 100", [](IDirectSoundBuffer* b) { return b->SetFrequency(100); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"frequency 100001", [](IDirectSoundBuffer* b) { return b->SetFrequency(100001); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"frequency 200000", [](IDirectSoundBuffer* b) { return b->SetFrequency(200000); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
        {"frequency 200001", [](IDirectSoundBuffer* b) { return b->SetFrequency(200001); },
         DSERR_INVALIDPARAM, DSERR_CONTROLUNAVAIL},
        {"frequency original", [](IDirectSoundBuffer* b) { return b->SetFrequency(0); }, DS_OK,
         DSERR_CONTROLUNAVAIL},
    };
    IDirectSoundBuffer* controlled = Make(4096, Pcm(44100, 2, 16));
    // DSBCAPS_STATIC takes the place of the default flags and grants no control, so volume, pan
    // and frequency must all be refused on this buffer.
    IDirectSoundBuffer* plain = Make(4096, Pcm(44100, 2, 16), DSBCAPS_STATIC);
    ASSERT_NE(controlled, nullptr);
    ASSERT_NE(plain, nullptr);
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(controlled), c.withControl);
        EXPECT_EQ(c.call(plain), c.withoutControl);
    }
}

TEST_F(BufferRules, GettersReportWhatWasSet) {
    IDirectSoundBuffer* buffer = Make(4096, Pcm(22050, 1, 16));
    ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
    ASSERT_EQ(buffer->SetPan(3000), DS_OK);
    // Half the format's rate of 22050, so that the later reset to 0 has a visible effect: the
    // getter must go from 11025 back to 22050, not report 0.
    ASSERT_EQ(buffer->SetFrequency(11025), DS_OK);
    LONG volume = 0, pan = 0;
    DWORD frequency = 0;
    EXPECT_EQ(buffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(buffer->GetPan(&pan), DS_OK);
    EXPECT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(pan, 3000);
    EXPECT_EQ(frequency, 11025u);
    ASSERT_EQ(buffer->SetFrequency(0), DS_OK);  // back to the format's own rate
    EXPECT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, 22050u);
    EXPECT_EQ(buffer->GetVolume(nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->GetStatus(nullptr), DSERR_INVALIDPARAM);
}

TEST_F(BufferRules, CapsAndFormatRecords) {
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    IDirectSoundBuffer* buffer = Make(1000, format);
    DSBCAPS caps = {};
    EXPECT_EQ(buffer->GetCaps(&caps), DSERR_INVALIDPARAM);  // dwSize 0
    EXPECT_EQ(buffer->GetCaps(nullptr), DSERR_INVALIDPARAM);
    caps.dwSize = sizeof(DSBCAPS);
    ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwBufferBytes, 1000u);
    // Make was called without flags, so this also pins the default it uses: the flags come back as
    // they were given, with nothing added.
    EXPECT_EQ(caps.dwFlags, kAllControls);

    // Without a record: the size of the whole record, 18 for PCM.
    DWORD size = 0;
    EXPECT_EQ(buffer->GetFormat(nullptr, 0, &size), DS_OK);
    EXPECT_EQ(size, sizeof(WAVEFORMATEX));
    EXPECT_EQ(buffer->GetFormat(nullptr, 0, nullptr), DSERR_INVALIDPARAM);
    WAVEFORMATEX back;
    std::memset(&back, 0xEE, sizeof(back));
    EXPECT_EQ(buffer->GetFormat(&back, 16, &size), DSERR_INVALIDPARAM);  // too small
    ASSERT_EQ(buffer->GetFormat(&back, sizeof(back), &size), DS_OK);
    EXPECT_EQ(std::memcmp(&back, &format, sizeof(format)), 0);

    // Makes the buffer claim a format record of 14 bytes, smaller than a plain one. The call below
    // passes a non-zero size with a null record, which still counts as a query for the size.
    tavi::testing::ScriptSetFormatSize(buffer, 14);
    EXPECT_EQ(buffer->GetFormat(nullptr, sizeof(WAVEFORMATEX), &size), DS_OK);
    EXPECT_EQ(size, 14u);
}

TEST_F(BufferRules, PlayStopAndPositionArguments) {
    IDirectSoundBuffer* buffer = Make(1000, Pcm(44100, 2, 16));
    // The first two arguments of Play must be 0, and a flag other than DSBPLAY_LOOPING is refused.
    // None of the three calls may start the buffer, which the status of 0 further down confirms.
    EXPECT_EQ(buffer->Play(1, 0, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Play(0, 1, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Play(0, 0, 0x2), DSERR_INVALIDPARAM);
    // Positions run from 0 to the size less one: 1000 is refused for a 1000-byte buffer and 999
    // taken. 999 is not on a 4-byte frame, and the cursor reports it unrounded.
    EXPECT_EQ(buffer->SetCurrentPosition(1000), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetCurrentPosition(999), DS_OK);
    EXPECT_EQ(PlayCursor(buffer), 999u);
    EXPECT_EQ(buffer->SetFormat(nullptr), DSERR_INVALIDCALL);
    EXPECT_EQ(buffer->Initialize(ds_, nullptr), DSERR_ALREADYINITIALIZED);
    EXPECT_EQ(buffer->Restore(), DS_OK);
    EXPECT_EQ(buffer->Stop(), DS_OK);  // stopping a stopped buffer is fine
    EXPECT_EQ(Status(buffer), 0u);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);  // Play on a playing buffer changes the looping
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
}

class Locks : public ScriptedTest {};

TEST_F(Locks, RegionsWrapAtTheEnd) {
    // One byte is one frame in 8-bit mono, so the offsets and lengths below can be any number up
    // to 100 without alignment coming into it.
    IDirectSoundBuffer* buffer = Make(100, Pcm(22050, 1, 8));
    LPVOID a1 = nullptr, a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    ASSERT_EQ(buffer->Lock(0, 100, &a1, &b1, &a2, &b2, 0), DS_OK);
    // A lock at offset 0 is how the test learns where the memory starts. The later comparisons
    // rely on the memory staying in place between locks.
    uint8_t* base = static_cast<uint8_t*>(a1);
    EXPECT_EQ(b1, 100u);
    EXPECT_EQ(a2, nullptr);
    EXPECT_EQ(b2, 0u);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);

    // 80 + 40 = 120 runs 20 bytes past the end: 20 bytes come from offset 80 and the other 20 from
    // the start of the buffer.
    ASSERT_EQ(buffer->Lock(80, 40, &a1, &b1, &a2, &b2, 0), DS_OK);
    EXPECT_EQ(a1, base + 80);
    EXPECT_EQ(b1, 20u);
    EXPECT_EQ(a2, base);
    EXPECT_EQ(b2, 20u);
    // The ledger counts the lock, not its regions: a lock split in two is still one entry, and one
    // Unlock clears it.
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 1);
    // Shorter lengths than the lock gave are fine: only what was written counts.
    ASSERT_EQ(buffer->Unlock(a1, 10, a2, 0), DS_OK);
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);

    // The flag overrides the length of 0, which BadLocksAndUnlocks shows to be refused without it.
    ASSERT_EQ(buffer->Lock(0, 0, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(b1, 100u);
    EXPECT_EQ(b2, 0u);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
}

TEST_F(Locks, BadLocksAndUnlocks) {
    IDirectSoundBuffer* buffer = Make(100, Pcm(22050, 1, 8));
    LPVOID a1 = nullptr, a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    // Offset 100 is one past the last byte, and the next call asks for one byte more than the
    // whole buffer. A request may wrap, but it may neither start outside the buffer nor cover a
    // byte twice.
    EXPECT_EQ(buffer->Lock(100, 1, &a1, &b1, &a2, &b2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 101, &a1, &b1, &a2, &b2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 0, &a1, &b1, &a2, &b2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 10, nullptr, &b1, &a2, &b2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 10, &a1, &b1, &a2, &b2, 0x8), DSERR_INVALIDPARAM);
    // A lock that wraps needs the second region's places.
    EXPECT_EQ(buffer->Lock(90, 20, &a1, &b1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // Every lock so far has failed, so the places must still be empty and the ledger must hold no
    // lock; otherwise a caller could take a failed lock for a usable region.
    EXPECT_EQ(a1, nullptr);
    EXPECT_EQ(b1, 0u);
    EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);

    ASSERT_EQ(buffer->Lock(10, 20, &a1, &b1, &a2, &b2, 0), DS_OK);
    uint8_t* p = static_cast<uint8_t*>(a1);
    // The 19 bytes would fit inside the locked region, so the refusal is about the pointer, which
    // has to be the one Lock gave. The next two lines break the lengths instead: 21 of 20 bytes,
    // and 5 bytes for a second region that does not exist.
    EXPECT_EQ(buffer->Unlock(p + 1, 19, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(p, 21, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(p, 20, nullptr, 5), DSERR_INVALIDPARAM);
    // Succeeds only because the three refused calls left the lock in place.
    EXPECT_EQ(buffer->Unlock(p, 20, nullptr, 0), DS_OK);
    EXPECT_EQ(buffer->Unlock(p, 20, nullptr, 0), DSERR_INVALIDPARAM);  // already unlocked
}

TEST_F(Locks, FromTheWriteCursor) {
    IDirectSoundBuffer* buffer = Make(4000, Pcm(10000, 1, 16));
    ASSERT_EQ(buffer->SetCurrentPosition(1000), DS_OK);
    DWORD write = 0;
    // The buffer is not playing, so the write cursor read here still holds when the lock below
    // uses it.
    PlayCursor(buffer, &write);
    LPVOID a1 = nullptr, a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    ASSERT_EQ(buffer->Lock(0, 100, &a1, &b1, &a2, &b2, 0), DS_OK);
    uint8_t* base = static_cast<uint8_t*>(a1);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
    // The offset of 0 is ignored with this flag. The region must start at the write cursor,
    // measured against the base that the plain lock gave.
    ASSERT_EQ(buffer->Lock(0, 100, &a1, &b1, &a2, &b2, DSBLOCK_FROMWRITECURSOR), DS_OK);
    EXPECT_EQ(a1, base + write);
    ASSERT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
}

class Objects : public ScriptedTest {};

TEST_F(Objects, ReferenceCountsAndTheLedger) {
    EXPECT_EQ(LedgerLive("IDirectSound"), 1);
    EXPECT_EQ(ds_->AddRef(), 2u);
    EXPECT_EQ(ds_->Release(), 1u);
    IDirectSoundBuffer* buffer = Make(400, Pcm(44100, 2, 16));
    EXPECT_EQ(LedgerLive("IDirectSoundBuffer"), 1);
    EXPECT_EQ(buffer->AddRef(), 2u);
    EXPECT_EQ(buffer->Release(), 1u);
    // The calls are counted by interface and method name, so the Release on the device two lines
    // of calls earlier is not part of this 1.
    EXPECT_EQ(tavi::testing::FaultCalls("IDirectSoundBuffer::Release"), 1u);

    // A buffer may outlive its device object; it can no longer play.
    ASSERT_EQ(ds_->Release(), 0u);
    // The count has reached 0 and the object is gone, so the fixture's pointer must not be used or
    // released again.
    ds_ = nullptr;
    EXPECT_EQ(LedgerLive("IDirectSound"), 0);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->SetCurrentPosition(4), DS_OK);
    EXPECT_EQ(PlayCursor(buffer), 4u);
}

TEST_F(Objects, DeviceObjectRules) {
    DSCAPS caps = {};
    // One byte less than the 96 of DSCAPS, so the check on the record's size is tried right at its
    // edge.
    caps.dwSize = 95;
    EXPECT_EQ(ds_->GetCaps(&caps), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->GetCaps(nullptr), DSERR_INVALIDPARAM);
    caps.dwSize = sizeof(DSCAPS);
    // All bits are set beforehand so that the comparison proves the flags are overwritten, not
    // merged into what the caller had there.
    caps.dwFlags = 0xFFFFFFFFu;
    ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwFlags, DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY16BIT);

    // The address of a local serves as a window handle: the calls need a non-null value that can
    // be recognised when it is read back below.
    int window = 0;
    EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->SetCooperativeLevel(&window, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->SetCooperativeLevel(&window, 5), DSERR_INVALIDPARAM);
    EXPECT_EQ(ds_->SetCooperativeLevel(&window, DSSCL_NORMAL), DS_OK);
    EXPECT_EQ(tavi::testing::ScriptLastCooperativeWindow(), static_cast<HWND>(&window));
    EXPECT_EQ(tavi::testing::ScriptLastCooperativeLevel(), DSSCL_NORMAL);
    EXPECT_EQ(ds_->Initialize(nullptr), DSERR_ALREADYINITIALIZED);

    IDirectSound* other = nullptr;
    GUID unknown = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(DirectSoundCreate(&unknown, &other, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundCreate(nullptr, &other, reinterpret_cast<IUnknown*>(ds_)),
              DSERR_NOAGGREGATION);
    EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(DirectSoundEnumerateA(nullptr, nullptr), DSERR_INVALIDPARAM);
}

// Every method asks the fault table under its own name and fails with the armed result.
TEST_F(Objects, EveryMethodObeysTheFaultTable) {
    IDirectSoundBuffer* buffer = Make(400, Pcm(44100, 2, 16));
    int window = 0;
    LPVOID a1, a2;
    DWORD b1, b2, d;
    LONG l;
    DSBCAPS bcaps = {sizeof(DSBCAPS), 0, 0, 0, 0};
    DSCAPS caps = {};
    caps.dwSize = sizeof(DSCAPS);
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    DSBUFFERDESC desc = Desc(400, &format);
    IDirectSoundBuffer* made = nullptr;
    IDirectSound* created = nullptr;
    // The lambdas share the out variables above by reference, and each is run three times. A call
    // must therefore leave nothing behind: created objects are released and their pointers cleared
    // inside the lambda, and a lock is undone there.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"DirectSoundEnumerateA",
         [] {
             return DirectSoundEnumerateA(
                 [](LPGUID, LPCSTR, LPCSTR, LPVOID) -> BOOL { return TRUE; }, nullptr);
         }},
        {"DirectSoundCreate",
         [&] {
             HRESULT hr = DirectSoundCreate(nullptr, &created, nullptr);
             if (created != nullptr) created->Release();
             created = nullptr;
             return hr;
         }},
        {"IDirectSound::GetCaps", [&] { return ds_->GetCaps(&caps); }},
        {"IDirectSound::CreateSoundBuffer",
         [&] {
             HRESULT hr = ds_->CreateSoundBuffer(&desc, &made, nullptr);
             if (made != nullptr) made->Release();
             made = nullptr;
             return hr;
         }},
        {"IDirectSound::SetCooperativeLevel",
         [&] { return ds_->SetCooperativeLevel(&window, DSSCL_NORMAL); }},
        {"IDirectSoundBuffer::GetCaps", [&] { return buffer->GetCaps(&bcaps); }},
        {"IDirectSoundBuffer::GetCurrentPosition",
         [&] { return buffer->GetCurrentPosition(&b1, &b2); }},
        {"IDirectSoundBuffer::GetFormat", [&] { return buffer->GetFormat(nullptr, 0, &d); }},
        {"IDirectSoundBuffer::GetVolume", [&] { return buffer->GetVolume(&l); }},
        {"IDirectSoundBuffer::GetPan", [&] { return buffer->GetPan(&l); }},
        {"IDirectSoundBuffer::GetFrequency", [&] { return buffer->GetFrequency(&d); }},
        {"IDirectSoundBuffer::GetStatus", [&] { return buffer->GetStatus(&d); }},
        {"IDirectSoundBuffer::Lock",
         [&] {
             HRESULT hr = buffer->Lock(0, 4, &a1, &b1, &a2, &b2, 0);
             // Only a lock that was granted may be undone; on the armed run a1 to b2 do not
             // describe a region.
             if (hr == DS_OK) buffer->Unlock(a1, b1, a2, b2);
             return hr;
         }},
        {"IDirectSoundBuffer::Play", [&] { return buffer->Play(0, 0, 0); }},
        {"IDirectSoundBuffer::SetCurrentPosition", [&] { return buffer->SetCurrentPosition(0); }},
        {"IDirectSoundBuffer::SetVolume", [&] { return buffer->SetVolume(0); }},
        {"IDirectSoundBuffer::SetPan", [&] { return buffer->SetPan(0); }},
        {"IDirectSoundBuffer::SetFrequency", [&] { return buffer->SetFrequency(0); }},
        {"IDirectSoundBuffer::Stop", [&] { return buffer->Stop(); }},
        {"IDirectSoundBuffer::Restore", [&] { return buffer->Restore(); }},
    };
    const HRESULT armed = DSERR_OTHERAPPHASPRIO;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The 2 counts from the arming, not from the start of the test. Make has already gone
        // through CreateSoundBuffer once, yet the first call below must still succeed and the
        // second one fail.
        tavi::testing::FaultArm(name, 2, armed);
        EXPECT_NE(call(), armed);  // the first call goes through
        EXPECT_EQ(call(), armed);
        EXPECT_NE(call(), armed);  // only the armed occurrence fails
    }
    // Unlock, with a real lock to undo.
    ASSERT_EQ(buffer->Lock(0, 4, &a1, &b1, &a2, &b2, 0), DS_OK);
    tavi::testing::FaultArm("IDirectSoundBuffer::Unlock", 1, armed);
    EXPECT_EQ(buffer->Unlock(a1, b1, a2, b2), armed);
    // The same arguments work the second time because an injected failure acts before the method
    // does: the armed call left the lock held.
    EXPECT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
}

}  // namespace
}  // namespace tavi::test
