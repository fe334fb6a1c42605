// The DirectSound stand-in: enumeration, device objects and secondary buffers with
// DirectSound's argument rules and result codes.
//
// Formats: those of format_rules.h.
// Sizes: 4 bytes to 2^31 - 1, all that the library's sizes and positions hold; Windows'
// DirectSound stops at DSBSIZE_MAX (0x0FFFFFFF). A buffer's size need not be a whole number of
// frames; the last partial frame is not played.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/posix/base/hooks.h"
#include "platform/posix/dsound/dsound_objects.h"
#include "platform/format_rules.h"
#include "platform/posix/dsound/sound_memory.h"
#include "platform/posix/dsound/volume_pan.h"
#include "platform/posix/output/guid.h"

using tavi::output::SameGuid;

namespace tavi::dsound {
namespace {

using tavi::hooks::FaultHit;
using tavi::hooks::LedgerAdd;

// The resampler's kernels for a rate are made on the host's thread that sets the rate, before
// the mixer needs them, never in a period; a buffer at the device's rate needs none.
void PrepareResampling(uint32_t frequency) {
    if (frequency != output::kDeviceRate) output::KernelsFor(frequency, output::kDeviceRate);
}

constexpr DWORD kSpeakerStereo = 4;
// DSDEVID_DefaultPlayback: a GUID that also names the default device.
constexpr GUID kDefaultPlayback = {
    0xDEF00000u, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
constexpr DWORD kKnownBufferFlags =
    DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE |
    DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
    DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
    0x00004000u /* DSBCAPS_STICKYFOCUS */ | 0x00020000u /* DSBCAPS_MUTE3DATMAXDISTANCE */ |
    0x00040000u /* DSBCAPS_LOCDEFER */;

constexpr DWORD kMaxBufferBytes = TAVI_BUFFER_BYTES_MAX;
static_assert(sizeof(WAVEFORMATEX) + kExtensibleExtra == SoundBuffer::kMaxFormatBytes,
              "a buffer holds a whole extensible record");

bool IsNullGuid(const GUID& guid) {
    static const GUID zero = {};
    return SameGuid(guid, zero);
}

// The voice's gains for a volume and pan, with the buffer's mutex held (or before the mixer
// has it).
void SetGains(BufferCore& core, LONG volume, LONG pan) {
    GainsFor(volume, pan, &core.control.gainLeft, &core.control.gainRight);
}

uint32_t ClampFrequency(uint32_t frequency) {
    return std::clamp<uint32_t>(frequency, DSBFREQUENCY_MIN, DSBFREQUENCY_MAX);
}

}  // namespace

// ---- Device object --------------------------------------------------------------------------

DirectSoundObject::DirectSoundObject(Driver* driver, const DeviceEntry& device, Mixer* mixer)
    : driver_(driver), device_(device), mixer_(mixer) {
    speakerConfig_ = kSpeakerStereo;
    capsResult_ = driver_->Capabilities(device_, &capsFlags_);
    mixer_->UseOutput(driver, device);
}

HRESULT DirectSoundObject::QueryInterface(REFIID, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DirectSoundObject::AddRef() {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG DirectSoundObject::Release() {
    FaultHit("IDirectSound::Release", nullptr);
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The output stops (a capture is finished) once what was played has been heard;
        // buffers still held keep their memory and the mixer, which renders no more.
        mixer_->CloseOutput();
        mixer_->Release();
        LedgerAdd("IDirectSound", -1);
        delete this;
    }
    return left;
}

void DirectSoundObject::EnsureStream() {
    // An output that does not start now is started by the next Play.
    mixer_->EnsureStream();
}

HRESULT DirectSoundObject::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                             LPUNKNOWN outer) {
    HRESULT hr;
    if (FaultHit("IDirectSound::CreateSoundBuffer", &hr)) {
        if (buffer != nullptr) *buffer = nullptr;
        return hr;
    }
    if (buffer == nullptr || desc == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer != nullptr) return DSERR_NOAGGREGATION;
    if (desc->dwSize != sizeof(DSBUFFERDESC1) && desc->dwSize != sizeof(DSBUFFERDESC))
        return DSERR_INVALIDPARAM;
    const DWORD flags = desc->dwFlags;
    if (flags & ~kKnownBufferFlags) return DSERR_INVALIDPARAM;
    // Only secondary buffers mixed in software exist here.
    if (flags & DSBCAPS_PRIMARYBUFFER) return DSERR_UNSUPPORTED;
    if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if (flags & DSBCAPS_LOCHARDWARE) return DSERR_INVALIDCALL;
    if (flags & DSBCAPS_CTRL3D) return DSERR_CONTROLUNAVAIL;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > kMaxBufferBytes)
        return DSERR_INVALIDPARAM;
    if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
    uint8_t record[SoundBuffer::kMaxFormatBytes] = {};
    WAVEFORMATEX format;
    std::memcpy(&format, desc->lpwfxFormat, sizeof(format));
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= kExtensibleExtra) {
        // The extensible record is kept whole; bytes past its 22 are not read.
        format.cbSize = kExtensibleExtra;
        std::memcpy(record + sizeof(format),
                    reinterpret_cast<const uint8_t*>(desc->lpwfxFormat) + sizeof(format),
                    kExtensibleExtra);
    } else if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        // DirectSound keeps only the plain record (PCM or float: neither has an extension);
        // extra bytes of the caller's are not read.
        format.cbSize = 0;
    }
    std::memcpy(record, &format, sizeof(format));
    const FormatVerdict verdict =
        CheckFormat(format, record, sizeof(format) + format.cbSize, driver_->LenientFormats());
    if (verdict.result != DS_OK) return verdict.result;

    uint8_t* data = AllocateSound(desc->dwBufferBytes);
    if (data == nullptr) return DSERR_OUTOFMEMORY;
    if (format.wBitsPerSample == 8) std::memset(data, 0x80, desc->dwBufferBytes);
    EnsureStream();
    SoundBuffer* made = new (std::nothrow) SoundBuffer(
        mixer_, flags, record, sizeof(format) + format.cbSize, data, desc->dwBufferBytes);
    if (made == nullptr) {
        ReleaseSound(data, desc->dwBufferBytes);
        return DSERR_OUTOFMEMORY;
    }
    LedgerAdd("IDirectSoundBuffer", 1);
    *buffer = made;
    return DS_OK;
}

HRESULT DirectSoundObject::GetCaps(LPDSCAPS caps) {
    HRESULT hr;
    if (FaultHit("IDirectSound::GetCaps", &hr)) return hr;
    if (capsResult_ != DS_OK) return capsResult_;
    if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    std::memset(reinterpret_cast<uint8_t*>(caps) + sizeof(DWORD), 0,
                sizeof(DSCAPS) - sizeof(DWORD));
    caps->dwFlags = capsFlags_;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
}

HRESULT DirectSoundObject::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER,
                                                LPDIRECTSOUNDBUFFER* duplicate) {
    if (duplicate != nullptr) *duplicate = nullptr;
    return DSERR_UNSUPPORTED;
}

HRESULT DirectSoundObject::SetCooperativeLevel(HWND window, DWORD level) {
    HRESULT hr;
    if (FaultHit("IDirectSound::SetCooperativeLevel", &hr)) return hr;
    // On Linux a window is an opaque non-null value chosen by the host.
    if (window == nullptr) return DSERR_INVALIDPARAM;
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    cooperativeLevel_.store(level, std::memory_order_relaxed);
    driver_->NoteCooperativeLevel(window, level);
    return DS_OK;
}

HRESULT DirectSoundObject::Compact() {
    return DS_OK;
}

HRESULT DirectSoundObject::GetSpeakerConfig(LPDWORD config) {
    if (config == nullptr) return DSERR_INVALIDPARAM;
    *config = speakerConfig_;
    return DS_OK;
}

HRESULT DirectSoundObject::SetSpeakerConfig(DWORD) {
    return DS_OK;
}

HRESULT DirectSoundObject::Initialize(LPCGUID) {
    return DSERR_ALREADYINITIALIZED;
}

// ---- Secondary buffer -----------------------------------------------------------------------

SoundBuffer::SoundBuffer(Mixer* mixer, DWORD flags, const uint8_t* record, DWORD recordBytes,
                         uint8_t* data, DWORD bytes)
    : mixer_(mixer), flags_(flags), formatHeld_(std::min<DWORD>(recordBytes, kMaxFormatBytes)) {
    std::memcpy(formatRecord_, record, formatHeld_);
    formatSize_.store(formatHeld_, std::memory_order_relaxed);
    const WAVEFORMATEX& format = format_;
    // An extensible record's samples are decoded as the PCM of their container width.
    core_.data = data;
    core_.sizeBytes = bytes;
    core_.channels = format.nChannels;
    core_.bitsPerSample = format.wBitsPerSample;
    core_.floatSamples = IsFloatRecord(format, formatRecord_);
    core_.channelMask = ChannelMaskOf(format, formatRecord_);
    core_.blockAlign = format.nBlockAlign;
    core_.frames = bytes / format.nBlockAlign;
    frequency_ = format.nSamplesPerSec;
    core_.control.frequency = ClampFrequency(frequency_);
    core_.control.consumedFrequency = core_.control.frequency;
    PrepareResampling(core_.control.frequency);
    SetGains(core_, 0, 0);
    mixer_->AddRef();
    mixer_->Attach(&core_);
}

SoundBuffer::~SoundBuffer() {
    // Locks still outstanding end with the buffer's memory.
    if (lockCount_ != 0) LedgerAdd("buffer lock", -lockCount_);
    mixer_->Detach(&core_);
    mixer_->Release();
    ReleaseSound(core_.data, core_.sizeBytes);
}

HRESULT SoundBuffer::QueryInterface(REFIID, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG SoundBuffer::AddRef() {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG SoundBuffer::Release() {
    FaultHit("IDirectSoundBuffer::Release", nullptr);
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        LedgerAdd("IDirectSoundBuffer", -1);
        delete this;
    }
    return left;
}

HRESULT SoundBuffer::GetCaps(LPDSBCAPS caps) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetCaps", &hr)) return hr;
    if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = core_.sizeBytes;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

bool SoundBuffer::AudibleLocked(uint64_t heard) const {
    const VoiceControl& c = core_.control;
    return c.playing || (c.ended && heard < c.endOut);
}

void SoundBuffer::CursorsLocked(uint64_t heard, DWORD* play, DWORD* write) {
    const VoiceControl& c = core_.control;
    const uint32_t frames = core_.frames;
    const uint32_t align = core_.blockAlign;
    if (frames == 0) {
        *play = *write = 0;
        return;
    }
    if (!c.playing) {
        if (c.ended && heard < c.endOut) {
            // Played to its end in the mixer; the last of it is still on its way out.
            uint64_t back = (c.endOut - heard) * c.consumedFrequency / kDeviceRate;
            uint32_t frame = back >= frames ? 0 : frames - static_cast<uint32_t>(back);
            if (frame >= frames) frame = 0;
            *play = frame * align;
            *write = 0;
        } else {
            *play = *write = c.positionBytes;
        }
        return;
    }
    const uint32_t lead = c.consumedFrequency / 100;  // the write cursor is a period ahead
    if (c.segmentStartOut == kNotStarted || heard <= c.segmentStartOut) {
        *play = c.positionBytes;
        *write = static_cast<DWORD>((c.positionBytes / align + uint64_t{lead}) % frames * align);
        return;
    }
    // What the mixer consumed, less what has not been heard yet.
    uint64_t back =
        c.consumedAtOut > heard ? (c.consumedAtOut - heard) * c.consumedFrequency / kDeviceRate : 0;
    int64_t frame = static_cast<int64_t>(c.consumedFrame) - static_cast<int64_t>(back);
    const int64_t start = c.positionBytes / align;
    if (c.looping) {
        frame %= frames;
        if (frame < 0) frame += frames;
    } else {
        frame = std::clamp<int64_t>(frame, start, frames - 1);
    }
    *play = static_cast<DWORD>(frame) * align;
    *write = static_cast<DWORD>((static_cast<uint64_t>(frame) + back + lead) % frames * align);
}

HRESULT SoundBuffer::GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetCurrentPosition", &hr)) return hr;
    uint64_t heard = mixer_->Heard();
    DWORD play, write;
    {
        std::lock_guard<std::mutex> guard(core_.mutex);
        CursorsLocked(heard, &play, &write);
    }
    if (playCursor != nullptr) *playCursor = play;
    if (writeCursor != nullptr) *writeCursor = write;
    return DS_OK;
}

HRESULT SoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetFormat", &hr)) return hr;
    const DWORD size = formatSize_.load(std::memory_order_relaxed);
    if (format == nullptr) {
        // Without a record: the size that the whole record needs.
        if (sizeWritten == nullptr) return DSERR_INVALIDPARAM;
        *sizeWritten = size;
        return DS_OK;
    }
    if (sizeAllocated < size) return DSERR_INVALIDPARAM;
    uint8_t* to = reinterpret_cast<uint8_t*>(format);
    DWORD copied = std::min<DWORD>(size, formatHeld_);
    std::memcpy(to, formatRecord_, copied);
    if (size > copied) std::memset(to + copied, 0, size - copied);
    if (sizeWritten != nullptr) *sizeWritten = size;
    return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LPLONG volume) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetVolume", &hr)) return hr;
    if (volume == nullptr) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(core_.mutex);
    *volume = volume_;
    return DS_OK;
}

HRESULT SoundBuffer::GetPan(LPLONG pan) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetPan", &hr)) return hr;
    if (pan == nullptr) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(core_.mutex);
    *pan = pan_;
    return DS_OK;
}

HRESULT SoundBuffer::GetFrequency(LPDWORD frequency) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetFrequency", &hr)) return hr;
    if (frequency == nullptr) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(core_.mutex);
    *frequency = frequency_;
    return DS_OK;
}

HRESULT SoundBuffer::GetStatus(LPDWORD status) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::GetStatus", &hr)) return hr;
    if (status == nullptr) return DSERR_INVALIDPARAM;
    uint64_t heard = mixer_->Heard();
    std::lock_guard<std::mutex> guard(core_.mutex);
    DWORD s = 0;
    if (AudibleLocked(heard)) s |= DSBSTATUS_PLAYING;
    if (core_.control.playing && core_.control.looping) s |= DSBSTATUS_LOOPING;
    *status = s;
    return DS_OK;
}

HRESULT SoundBuffer::Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) {
    return DSERR_ALREADYINITIALIZED;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD audioBytes1,
                          LPVOID* audio2, LPDWORD audioBytes2, DWORD flags) {
    HRESULT hr;
    if (audio1 != nullptr) *audio1 = nullptr;
    if (audioBytes1 != nullptr) *audioBytes1 = 0;
    if (audio2 != nullptr) *audio2 = nullptr;
    if (audioBytes2 != nullptr) *audioBytes2 = 0;
    if (FaultHit("IDirectSoundBuffer::Lock", &hr)) return hr;
    if (audio1 == nullptr || audioBytes1 == nullptr) return DSERR_INVALIDPARAM;
    if (flags & ~(DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER)) return DSERR_INVALIDPARAM;
    const DWORD size = core_.sizeBytes;
    uint64_t heard = (flags & DSBLOCK_FROMWRITECURSOR) ? mixer_->Heard() : 0;
    std::lock_guard<std::mutex> guard(core_.mutex);
    if (flags & DSBLOCK_FROMWRITECURSOR) {
        DWORD play;
        CursorsLocked(heard, &play, &offset);
    }
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size - offset);
    const DWORD second = bytes - first;
    // A lock that wraps needs the second region's two places.
    if (second != 0 && (audio2 == nullptr || audioBytes2 == nullptr)) return DSERR_INVALIDPARAM;
    if (lockCount_ == kMaxLocks) return DSERR_INVALIDCALL;
    LockRecord& record = locks_[lockCount_++];
    record.region1 = core_.data + offset;
    record.bytes1 = first;
    record.region2 = second != 0 ? core_.data : nullptr;
    record.bytes2 = second;
    *audio1 = record.region1;
    *audioBytes1 = first;
    if (audio2 != nullptr) *audio2 = record.region2;
    if (audioBytes2 != nullptr) *audioBytes2 = second;
    LedgerAdd("buffer lock", 1);
    return DS_OK;
}

HRESULT SoundBuffer::Unlock(LPVOID audio1, DWORD audioBytes1, LPVOID audio2, DWORD audioBytes2) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::Unlock", &hr)) return hr;
    std::lock_guard<std::mutex> guard(core_.mutex);
    // The regions must be those of an outstanding Lock, with lengths no longer than it gave.
    // Several locks may start at the same byte (two readers of one buffer): the one whose
    // lengths fit closest is the one being given back.
    int best = -1;
    uint64_t bestSlack = 0;
    for (int i = 0; i < lockCount_; ++i) {
        const LockRecord& record = locks_[i];
        if (audio1 != record.region1 || audioBytes1 > record.bytes1) continue;
        if (audio2 != nullptr && (audio2 != record.region2 || audioBytes2 > record.bytes2))
            continue;
        if (audio2 == nullptr && audioBytes2 != 0) continue;
        uint64_t slack = static_cast<uint64_t>(record.bytes1 - audioBytes1) +
                         (audio2 != nullptr ? record.bytes2 - audioBytes2 : record.bytes2);
        if (best < 0 || slack < bestSlack) {
            best = i;
            bestSlack = slack;
        }
    }
    if (best < 0) return DSERR_INVALIDPARAM;
    locks_[best] = locks_[--lockCount_];
    LedgerAdd("buffer lock", -1);
    return DS_OK;
}

HRESULT SoundBuffer::Play(DWORD reserved1, DWORD priority, DWORD flags) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::Play", &hr)) return hr;
    if (reserved1 != 0 || priority != 0) return DSERR_INVALIDPARAM;
    if (flags & ~DSBPLAY_LOOPING) return DSERR_INVALIDPARAM;
    // The output starts again when it failed to start or its server went away; when its
    // device object is gone, nothing would ever play the buffer.
    bool released = false;
    if (!mixer_->EnsureStream(&released)) return released ? DSERR_BUFFERLOST : DSERR_GENERIC;
    {
        std::lock_guard<std::mutex> guard(core_.mutex);
        VoiceControl& c = core_.control;
        if (!c.playing) {
            c.playing = true;
            c.ended = false;
            c.segmentStartOut = kNotStarted;
            ++c.gen;
        }
        // Play on a playing buffer changes only its looping.
        c.looping = (flags & DSBPLAY_LOOPING) != 0;
    }
    mixer_->Wake();
    return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD newPosition) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::SetCurrentPosition", &hr)) return hr;
    if (newPosition >= core_.sizeBytes) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(core_.mutex);
    VoiceControl& c = core_.control;
    c.positionBytes = newPosition;
    c.ended = false;
    if (c.playing) {
        c.segmentStartOut = kNotStarted;
        ++c.gen;
    }
    return DS_OK;
}

HRESULT SoundBuffer::SetFormat(LPCWAVEFORMATEX) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::SetFormat", &hr)) return hr;
    return DSERR_INVALIDCALL;  // only a primary buffer's format can be set
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::SetVolume", &hr)) return hr;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(core_.mutex);
    volume_ = volume;
    SetGains(core_, volume_, pan_);
    return DS_OK;
}

HRESULT SoundBuffer::SetPan(LONG pan) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::SetPan", &hr)) return hr;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(core_.mutex);
    pan_ = pan;
    SetGains(core_, volume_, pan_);
    return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::SetFrequency", &hr)) return hr;
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    const DWORD chosen = frequency == DSBFREQUENCY_ORIGINAL ? format_.nSamplesPerSec : frequency;
    PrepareResampling(ClampFrequency(chosen));
    std::lock_guard<std::mutex> guard(core_.mutex);
    frequency_ = chosen;
    // A format rate outside the range (taken only with lenient formats) plays clamped.
    core_.control.frequency = ClampFrequency(frequency_);
    return DS_OK;
}

HRESULT SoundBuffer::Stop() {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::Stop", &hr)) return hr;
    uint64_t heard = mixer_->Heard();
    std::lock_guard<std::mutex> guard(core_.mutex);
    VoiceControl& c = core_.control;
    if (c.playing || c.ended) {
        // The cursor stays where it is heard; Play resumes from there.
        DWORD play, write;
        CursorsLocked(heard, &play, &write);
        c.positionBytes = play;
        c.playing = false;
        c.ended = false;
        ++c.gen;
    }
    // An output that holds what it has not played yet takes the stop back into it.
    mixer_->Wake();
    return DS_OK;
}

HRESULT SoundBuffer::Restore() {
    HRESULT hr;
    if (FaultHit("IDirectSoundBuffer::Restore", &hr)) return hr;
    return DS_OK;  // software buffers are never lost
}

}  // namespace tavi::dsound

// ---- Entry points ---------------------------------------------------------------------------

using tavi::dsound::DeviceEntry;
using tavi::dsound::Driver;

extern "C" HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    HRESULT hr;
    if (tavi::hooks::FaultHit("DirectSoundEnumerateA", &hr)) return hr;
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    std::vector<DeviceEntry> devices;
    Driver* driver = tavi::dsound::ActiveDriver();
    hr = driver->Enumerate(&devices);
    if (hr == DS_OK) hr = driver->EnumerationResult();
    if (hr != DS_OK) return hr;
    for (const DeviceEntry& device : devices) {
        GUID guid = device.guid;
        if (!callback(device.hasGuid ? &guid : nullptr, device.description.c_str(),
                      device.module.c_str(), context))
            break;
    }
    return DS_OK;
}

extern "C" HRESULT DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* directSound, LPUNKNOWN outer) {
    using namespace tavi::dsound;
    HRESULT hr;
    if (directSound != nullptr) *directSound = nullptr;
    Driver* driver = ActiveDriver();
    driver->NoteCreate(device);
    if (tavi::hooks::FaultHit("DirectSoundCreate", &hr)) return hr;
    if (directSound == nullptr) return DSERR_INVALIDPARAM;
    if (outer != nullptr) return DSERR_NOAGGREGATION;

    // An output that was named and cannot work has no devices: no object is made.
    std::vector<DeviceEntry> devices;
    hr = driver->Enumerate(&devices);
    if (hr != DS_OK) return hr;
    const DeviceEntry* chosen = nullptr;
    if (device != nullptr) {
        for (const DeviceEntry& entry : devices) {
            if (entry.hasGuid && SameGuid(entry.guid, *device)) {
                chosen = &entry;
                break;
            }
        }
    }
    if (chosen == nullptr &&
        (device == nullptr || IsNullGuid(*device) || SameGuid(*device, kDefaultPlayback))) {
        // The default device: the entry without a GUID, else the first device.
        for (const DeviceEntry& entry : devices) {
            if (!entry.hasGuid) {
                chosen = &entry;
                break;
            }
        }
        if (chosen == nullptr && !devices.empty()) chosen = &devices.front();
    }
    if (chosen == nullptr) return DSERR_NODRIVER;
    hr = driver->CreateResult(*chosen);
    if (hr != DS_OK) return hr;

    Mixer* mixer = new (std::nothrow) Mixer;
    if (mixer == nullptr) return DSERR_OUTOFMEMORY;
    DirectSoundObject* object = new (std::nothrow) DirectSoundObject(driver, *chosen, mixer);
    if (object == nullptr) {
        mixer->Release();
        return DSERR_OUTOFMEMORY;
    }
    tavi::hooks::LedgerAdd("IDirectSound", 1);
    *directSound = object;
    return DS_OK;
}
