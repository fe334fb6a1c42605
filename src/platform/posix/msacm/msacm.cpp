// The codec manager's API: each call's arguments and flags checked as the platform checks them,
// headers prepared and given back, and the reason kept; the decoding itself is the codec's
// (codec.h), chosen when the build is configured.
#include "platform/posix/msacm/msacm.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/posix/base/hooks.h"
#include "platform/posix/msacm/codec.h"
#include "platform/posix/msacm/msacm_api.h"
#include "platform/services.h"

namespace {

// Why this thread's last stream did not decode whole. Plain storage: a thread-local object with
// a destructor would pin the library in memory, so that dlclose never unloads it.
struct Reason {
    char text[256];

    // Formatted through "%s", so a percent sign in the text is copied as it stands. Text longer
    // than 255 characters is cut to leave room for the terminator.
    Reason& operator=(const std::string& from) {
        std::snprintf(text, sizeof(text), "%s", from.c_str());
        return *this;
    }
    void clear() { text[0] = '\0'; }
    const char* c_str() const { return text; }
};
// Thread-local storage starts zeroed, so a thread that has made no call yet reads an empty reason.
thread_local Reason reason;

// Lets a test hook make a call fail: when a fault is armed for `call`, its value becomes the
// MMRESULT that the caller returns. The calls ask this before they check arguments, so an armed
// fault wins even over a null handle, and `reason` is left as it was.
bool Fails(const char* call, MMRESULT* result) {
    int32_t armed = 0;
    if (!tavi::hooks::FaultHit(call, &armed)) return false;
    *result = static_cast<MMRESULT>(armed);
    return true;
}

// The format tags that a decoder is looked for, with the names that a reason gives.
struct TagNameEntry {
    WORD tag;
    const char* name;
};
// Here the table only supplies wording. A tag without an entry is not refused for that; its reason
// shows the number instead. The escaped bytes in the mu-law name are the UTF-8 form of the micro
// sign.
constexpr TagNameEntry kTagNames[] = {
    {WAVE_FORMAT_ADPCM, "MS ADPCM"},
    {WAVE_FORMAT_ALAW, "G.711 A-law"},
    {WAVE_FORMAT_MULAW, "G.711 \xC2\xB5-law"},
    {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM"},
    {WAVE_FORMAT_GSM610, "GSM 6.10"},
    {WAVE_FORMAT_MPEG, "MPEG audio"},
    {WAVE_FORMAT_MPEGLAYER3, "MP3"},
    {0x2000, "AC-3"},
    {0x2001, "DTS"},
};

constexpr uint32_t kMostChannels = 8;

// These bounds also keep the PCM arithmetic in range: at most 8 channels make a 16-byte frame, and
// 768000 frames of 16 bytes are 12288000 bytes a second, well within 32 bits. Zero channels or a
// zero rate would describe a format with no data.
bool PlausibleSource(const WAVEFORMATEX* source) {
    return source->nChannels >= 1 && source->nChannels <= kMostChannels &&
           source->nSamplesPerSec >= 1 && source->nSamplesPerSec <= 768000;
}

// Sets every field, because callers pass an uninitialised structure. A 44100 Hz stereo source
// gives a block align of 4 and 176400 bytes a second.
void SuggestedPcm(const WAVEFORMATEX* source, WAVEFORMATEX* out) {
    out->wFormatTag = WAVE_FORMAT_PCM;
    out->nChannels = source->nChannels;
    out->nSamplesPerSec = source->nSamplesPerSec;
    out->wBitsPerSample = 16;
    out->nBlockAlign = static_cast<WORD>(2u * source->nChannels);
    out->nAvgBytesPerSec = out->nSamplesPerSec * out->nBlockAlign;
    out->cbSize = 0;
}

// The pair of lengths that a prepared header was prepared with, kept in the driver's words.
constexpr DWORD kPreparedMark = 0x7461u;

// The null test comes first because the others read the header. A larger cbStruct is accepted, and
// the lengths are not looked at here.
bool HeaderUsable(const ACMSTREAMHEADER* header) {
    return header != nullptr && header->cbStruct >= sizeof(ACMSTREAMHEADER) &&
           header->pbSrc != nullptr && header->pbDst != nullptr;
}

}  // namespace

namespace tavi::msacm {

// Null for a tag without an entry; callers must test for it.
const char* TagName(WORD tag) {
    for (const auto& entry : kTagNames) {
        if (entry.tag == tag) return entry.name;
    }
    return nullptr;
}

// Tag 0x0055 with "built without libavcodec" gives "no decoder for MP3 (built without
// libavcodec)"; tag 0x1234 with a null or empty `why` gives "no decoder for format tag 0x1234".
std::string NoDecoderFor(WORD tag, const char* why) {
    const char* name = TagName(tag);
    char text[96];
    if (name != nullptr) {
        std::snprintf(text, sizeof(text), "no decoder for %s", name);
    } else {
        std::snprintf(text, sizeof(text), "no decoder for format tag 0x%04X", tag);
    }
    std::string out = text;
    if (why != nullptr && *why != '\0') out += std::string(" (") + why + ")";
    return out;
}

void SetReason(const std::string& text) {
    reason = text;
}

const char* DecoderReason() {
    return reason.c_str();
}

}  // namespace tavi::msacm

namespace tavi::platform {

// Each thread gets its own writable buffer, zeroed at first. The pointer must not outlive the
// thread that asked for it.
char* DecodeStopText() {
    thread_local char text[kDecodeStopBytes];
    return text;
}

}  // namespace tavi::platform

using tavi::msacm::NoDecoderFor;

extern "C" MMRESULT acmFormatSuggest(HACMDRIVER driver, LPWAVEFORMATEX source,
                                     LPWAVEFORMATEX destination, DWORD destinationBytes,
                                     DWORD flags) {
    MMRESULT result = MMSYSERR_NOERROR;
    if (Fails("acmFormatSuggest", &result)) return result;
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (source == nullptr || destination == nullptr || destinationBytes < sizeof(PCMWAVEFORMAT)) {
        return MMSYSERR_INVALPARAM;
    }
    // Only a PCM format is suggested, and only by its tag.
    if ((flags & ~ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return MMSYSERR_INVALFLAG;
    // With this flag the destination's tag is an input, so it has to be read before the copy below
    // overwrites it.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) != 0 &&
        destination->wFormatTag != WAVE_FORMAT_PCM) {
        return ACMERR_NOTPOSSIBLE;
    }
    if (!PlausibleSource(source)) {
        reason = NoDecoderFor(source->wFormatTag, "no such rate or channel count");
        return ACMERR_NOTPOSSIBLE;
    }
    if (!tavi::msacm::CodecHasDecoder(source->wFormatTag)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX pcm;
    SuggestedPcm(source, &pcm);
    // A destination too small for WAVEFORMATEX gets only the PCMWAVEFORMAT part, without cbSize. A
    // larger one has nothing written past WAVEFORMATEX.
    std::memcpy(
        destination, &pcm,
        destinationBytes < sizeof(WAVEFORMATEX) ? sizeof(PCMWAVEFORMAT) : sizeof(WAVEFORMATEX));
    reason.clear();
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                                  LPWAVEFORMATEX destination, LPWAVEFILTER filter,
                                  DWORD_PTR callback, DWORD_PTR /*instance*/, DWORD flags) {
    // Cleared before any check, so that each failure, and a query too, leaves the caller with a
    // null handle.
    if (stream != nullptr) *stream = nullptr;
    MMRESULT result = MMSYSERR_NOERROR;
    if (Fails("acmStreamOpen", &result)) return result;
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (source == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
    if ((flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // Only a query may come without a place for the handle, since it hands none out.
    if (stream == nullptr && (flags & ACM_STREAMOPENF_QUERY) == 0) return MMSYSERR_INVALPARAM;
    // Decoding only, to the one format that acmFormatSuggest gives; no filter, no callback.
    WAVEFORMATEX pcm;
    SuggestedPcm(source, &pcm);
    // The destination's nAvgBytesPerSec and cbSize are not compared. The codec is given the
    // computed `pcm`, never the caller's structure, so a wrong value there does not reach it.
    if (filter != nullptr || callback != 0 || !PlausibleSource(source) ||
        destination->wFormatTag != WAVE_FORMAT_PCM || destination->nChannels != pcm.nChannels ||
        destination->nSamplesPerSec != pcm.nSamplesPerSec || destination->wBitsPerSample != 16 ||
        destination->nBlockAlign != pcm.nBlockAlign) {
        if (!PlausibleSource(source)) {
            reason = NoDecoderFor(source->wFormatTag, "no such rate or channel count");
        }
        return ACMERR_NOTPOSSIBLE;
    }
    HACMSTREAM opened = tavi::msacm::CodecOpen(source, &pcm, &result);
    if (opened == nullptr) return result;
    // A query opens a real decoder to learn whether it can, then drops it. The ledger is not
    // touched, as no stream is handed out.
    if ((flags & ACM_STREAMOPENF_QUERY) != 0) {
        delete opened;
        return MMSYSERR_NOERROR;
    }
    reason.clear();
    *stream = opened;
    // Balanced by the -1 in acmStreamClose.
    tavi::hooks::LedgerAdd("ACM stream", 1);
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags) {
    MMRESULT result = MMSYSERR_NOERROR;
    if (Fails("acmStreamSize", &result)) return result;
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (output == nullptr) return MMSYSERR_INVALPARAM;
    *output = 0;
    // The source flag is zero, so the two are compared as whole values and not tested as bits.
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION) {
        return MMSYSERR_INVALFLAG;
    }
    return stream->Size(input, flags == ACM_STREAMSIZEF_SOURCE, output);
}

extern "C" MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header,
                                           DWORD flags) {
    MMRESULT result = MMSYSERR_NOERROR;
    if (Fails("acmStreamPrepareHeader", &result)) return result;
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(header) || flags != 0) return MMSYSERR_INVALPARAM;
    // Preparing twice succeeds but records nothing new. A header prepared with 4096 source bytes
    // and prepared again at 8192 still has the limit 4096, and the ledger counts it once.
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) != 0) return MMSYSERR_NOERROR;
    // Assigned, not or-ed: a DONE bit left from earlier use goes away.
    header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    header->dwReservedDriver[0] = kPreparedMark;
    header->dwReservedDriver[1] = header->cbSrcLength;
    header->dwReservedDriver[2] = header->cbDstLength;
    tavi::hooks::LedgerAdd("ACM header", 1);
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
    MMRESULT result = MMSYSERR_NOERROR;
    if (Fails("acmStreamConvert", &result)) return result;
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(header)) return MMSYSERR_INVALPARAM;
    if ((flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START |
                   ACM_STREAMCONVERTF_END)) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // The mark is needed besides the status bit, because a caller can set the bit itself, and the
    // lengths in the driver's words would then mean nothing.
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0 ||
        header->dwReservedDriver[0] != kPreparedMark) {
        return ACMERR_UNPREPARED;
    }
    // No more than the header was prepared for.
    if (header->cbSrcLength > header->dwReservedDriver[1] ||
        header->cbDstLength > header->dwReservedDriver[2]) {
        return MMSYSERR_INVALPARAM;
    }
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // Of the three accepted flags only END reaches the codec; START and BLOCKALIGN change nothing
    // here.
    const MMRESULT converted = stream->Convert(header, (flags & ACM_STREAMCONVERTF_END) != 0);
    // Set whether or not the conversion succeeded, so DONE means finished; success is told by the
    // result alone.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return converted;
}

extern "C" MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header,
                                             DWORD flags) {
    // Counted, never failed: a header that cannot be given back would be lost.
    tavi::hooks::FaultHit("acmStreamUnprepareHeader", nullptr);
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(header) || flags != 0) return MMSYSERR_INVALPARAM;
    // A second unprepare stops here, since the first cleared both bit and mark, and so the ledger
    // is not lowered twice.
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0 ||
        header->dwReservedDriver[0] != kPreparedMark) {
        return ACMERR_UNPREPARED;
    }
    // As the platform: the lengths must be those it was prepared with.
    if (header->cbSrcLength != header->dwReservedDriver[1] ||
        header->cbDstLength != header->dwReservedDriver[2]) {
        // A caller that shortened a length for its last block must restore it first: prepared with
        // 4096 and converted with 1000, the header is refused until cbSrcLength is 4096 again, and
        // it stays prepared.
        return MMSYSERR_INVALPARAM;
    }
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    header->dwReservedDriver[0] = 0;
    tavi::hooks::LedgerAdd("ACM header", -1);
    return MMSYSERR_NOERROR;
}

// Headers are not tracked by the stream, so closing does not unprepare them. Unprepare them first,
// as that call wants a stream handle. With nonzero flags the stream stays open and is still the
// caller's to close.
extern "C" MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags) {
    tavi::hooks::FaultHit("acmStreamClose", nullptr);
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    delete stream;
    tavi::hooks::LedgerAdd("ACM stream", -1);
    return MMSYSERR_NOERROR;
}
