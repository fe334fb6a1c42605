// Wave objects: allocation, the buffer made from memory, the setup from the buffer, release,
// and the export AudioLoadWave.
#include "front/wave.h"

#include <cstdlib>
#include <cstring>

namespace tavi {

namespace {

// The operations in slot order; the slots are filled from here and never change.
struct Slots {
    // These pointer types must match the operations' declarations in wave.h exactly, or the
    // initialisation of kSlots does not compile.
    TaviStatus(TAVI_CDECL* detach)(WaveObject*);
    TaviStatus(TAVI_CDECL* attach)(WaveObject*, TaviWindow);
    TaviStatus(TAVI_CDECL* playRange)(WaveObject*, int32_t, int32_t);
    TaviStatus(TAVI_CDECL* setVolumePan)(WaveObject*, uint32_t, uint32_t);
    TaviStatus(TAVI_CDECL* getInfo)(WaveObject*, WaveInfo*);
    TaviStatus(TAVI_CDECL* close)(WaveObject*);
    TaviStatus(TAVI_CDECL* getOverview)(WaveObject*, int32_t, int32_t, uint32_t, uint8_t*);
    TaviStatus(TAVI_CDECL* saveAs)(WaveObject*, const char*);
    TaviStatus(TAVI_CDECL* readPcm)(WaveObject*, PCMWAVEFORMAT*, uint32_t*, void*);
    TaviStatus(TAVI_CDECL* readFrames)(WaveObject*, int32_t, int32_t, void*, uint32_t);
};

// Filled by position, so the order must follow the members of Slots. The compiler catches most
// mix-ups by type, but Detach and Close have the same signature and could be swapped unnoticed.
const Slots kSlots = {Detach, Attach,      PlayRange, SetVolumePan, GetInfo,
                      Close,  GetOverview, SaveAs,    ReadPcm,      ReadFrames};

// Resets just what SetUpWave derives; the buffer, the time offset, the range and the timer fields
// keep their values.
void ClearDerived(WaveState* state) {
    state->bufferBytes = 0;
    state->durationMs = 0;
    state->sampleRate = 0;
    state->avgBytesPerSec = 0;
    state->channels = 0;
    state->bitsPerSample = 0;
}

// Lets each failing step of SetUpWave clear and return in one statement, so a failed set-up leaves
// no half-filled figures. The buffer stays in place for ReleaseWave.
Status FailSetUp(WaveState* state, Status message) {
    ClearDerived(state);
    return message;
}

}  // namespace

// Makes two blocks, the host's record and the private state, or none: if the second allocation
// fails, the first is freed. ReleaseWave frees both.
WaveObject* AllocateWave() {
    WaveObject* wave = static_cast<WaveObject*>(std::malloc(sizeof(WaveObject)));
    if (wave == nullptr) return nullptr;
    std::memset(wave, 0, sizeof(WaveObject));
    wave->Detach = kSlots.detach;
    wave->Attach = kSlots.attach;
    wave->PlayRange = kSlots.playRange;
    wave->SetVolumePan = kSlots.setVolumePan;
    wave->GetInfo = kSlots.getInfo;
    wave->Close = kSlots.close;
    wave->GetOverview = kSlots.getOverview;
    wave->SaveAs = kSlots.saveAs;
    wave->ReadPcm = kSlots.readPcm;
    wave->ReadFrames = kSlots.readFrames;

    WaveState* state = static_cast<WaveState*>(std::malloc(sizeof(WaveState)));
    if (state == nullptr) {
        std::free(wave);
        return nullptr;
    }
    // Zero is the starting value the other methods count on: a null buffer is one not yet created,
    // and a startDeadline of 0 means that no start is pending.
    std::memset(static_cast<void*>(state), 0, sizeof(WaveState));
    wave->state = state;
    return wave;
}

Status CreateFilledBuffer(OutputDevice* device, WaveObject* wave, const WAVEFORMATEX* waveFormat,
                          uint32_t byteCount, const void* source) {
    // Checked before anything is created, so a missing source leaves no buffer to undo.
    if (source == nullptr) return status::kNullPointer;
    Status message = CreateEmptyBuffer(device, wave, waveFormat, byteCount);
    if (message != nullptr) return message;
    WaveState* state = StateOf(wave);
    message = FillSoundBuffer(state->buffer, source, byteCount);
    if (message != nullptr) {
        // A buffer that could not be filled is given back here, and the pointer is cleared so that
        // the later ReleaseWave does not release it a second time.
        if (state->buffer != nullptr) state->buffer->Release();
        state->buffer = nullptr;
    }
    return message;
}

Status CreateEmptyBuffer(OutputDevice* device, WaveObject* wave, const WAVEFORMATEX* waveFormat,
                         uint32_t byteCount) {
    if (device == nullptr || wave == nullptr || device->directSound == nullptr ||
        waveFormat == nullptr) {
        return status::kNullPointer;
    }
    WaveState* state = StateOf(wave);

    // The first, 20-byte form of the descriptor: a static software buffer whose frequency, pan
    // and volume can be changed.
    DSBUFFERDESC1 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(DSBUFFERDESC1);
    // The control flags must be asked for at creation: without DSBCAPS_CTRLFREQUENCY the
    // SetFrequency call in SetUpWave would be refused with DSERR_CONTROLUNAVAIL.
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                   DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = byteCount;
    desc.dwReserved = 0;
    desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(waveFormat);

    HRESULT result = device->directSound->CreateSoundBuffer(
        reinterpret_cast<LPCDSBUFFERDESC>(&desc), &state->buffer, nullptr);
    // Anything but DS_OK counts as failure, even a success code such as S_FALSE. MessageForResult
    // returns null for 0 only, so the caller is sure to get a message here.
    if (result != DS_OK) {
        state->buffer = nullptr;
        return MessageForResult(result);
    }
    return nullptr;
}

Status FillSoundBuffer(IDirectSoundBuffer* buffer, const void* source, uint32_t byteCount) {
    // A byte count of 0 is reported as a missing argument as well, so an empty sound ends creation
    // here, after its buffer has been made.
    if (buffer == nullptr || source == nullptr || byteCount == 0) return status::kNullPointer;

    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    HRESULT result = buffer->Lock(0, byteCount, &region1, &bytes1, &region2, &bytes2, 0);
    if (result != DS_OK) return MessageForResult(result);

    // One copy, straight from the caller's block into the buffer; the second region serves a
    // lock that wraps, which a whole fresh buffer does not give.
    const uint8_t* from = static_cast<const uint8_t*>(source);
    std::memcpy(region1, from, bytes1);
    if (bytes2 != 0) std::memcpy(region2, from + bytes1, bytes2);
    // The regions go back with the sizes that Lock reported, since these tell DirectSound how much
    // was written. A failed Unlock fails the whole fill.
    return MessageForResult(buffer->Unlock(region1, bytes1, region2, bytes2));
}

Status QueryBufferFormat(IDirectSoundBuffer* buffer, PCMWAVEFORMAT* pcmOut) {
    std::memset(pcmOut, 0, sizeof(PCMWAVEFORMAT));

    // Without a record DirectSound reports the size of the buffer's whole format.
    DWORD size = 0;
    HRESULT result = buffer->GetFormat(nullptr, sizeof(WAVEFORMATEX), &size);
    if (result != DS_OK) return MessageForResult(result);
    // The fields read below end at byte 16, so a shorter record could not supply wBitsPerSample. A
    // record of exactly 16 bytes is enough, because cbSize, which lies behind them, is not
    // touched.
    if (size < sizeof(PCMWAVEFORMAT)) return status::kShortFormat;

    // Sized by what the buffer reported, since an extended format may be longer than WAVEFORMATEX.
    // Of a 40-byte record only the first 16 bytes reach pcmOut; the tag is copied as it stands.
    void* block = std::malloc(size);
    if (block == nullptr) return status::kNoMemory;
    std::memset(block, 0, size);
    result = buffer->GetFormat(static_cast<WAVEFORMATEX*>(block), size, &size);
    if (result != DS_OK) {
        std::free(block);
        return MessageForResult(result);
    }

    const WAVEFORMATEX* format = static_cast<const WAVEFORMATEX*>(block);
    pcmOut->wf.wFormatTag = format->wFormatTag;
    pcmOut->wf.nChannels = format->nChannels;
    pcmOut->wf.nSamplesPerSec = format->nSamplesPerSec;
    pcmOut->wf.nAvgBytesPerSec = format->nAvgBytesPerSec;
    pcmOut->wf.nBlockAlign = format->nBlockAlign;
    pcmOut->wBitsPerSample = format->wBitsPerSample;
    std::free(block);
    return nullptr;
}

// Expects a device and a wave with its state, none of which is checked for null. MakeWave calls it
// only after the fill has succeeded, and CreateEmptyBuffer refuses a null device.
Status SetUpWave(OutputDevice* device, WaveObject* wave) {
    WaveState* state = StateOf(wave);
    ClearDerived(state);
    if (device->directSound == nullptr || state->buffer == nullptr) {
        return FailSetUp(state, status::kNullPointer);
    }

    DSBCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    // DirectSound requires dwSize to be set before GetCaps and refuses the record otherwise.
    caps.dwSize = sizeof(DSBCAPS);
    HRESULT result = state->buffer->GetCaps(&caps);
    if (result != DS_OK) return FailSetUp(state, MessageForResult(result));
    state->bufferBytes = caps.dwBufferBytes;

    PCMWAVEFORMAT format;
    Status message = QueryBufferFormat(state->buffer, &format);
    if (message != nullptr) return FailSetUp(state, message);
    state->avgBytesPerSec = format.wf.nAvgBytesPerSec;
    state->sampleRate = format.wf.nSamplesPerSec;
    state->channels = format.wf.nChannels;
    state->bitsPerSample = format.wBitsPerSample;

    // The playback frequency is clamped to what DirectSound 9 takes (DSBFREQUENCY_MIN..MAX);
    // sampleRate keeps the format's.
    int32_t frequency = static_cast<int32_t>(state->sampleRate);
    // 44100 passes unchanged, 50 is raised to 100, and 384000 is lowered to 200000; if that is
    // refused, the second attempt below uses 100000.
    if (frequency < 100) frequency = 100;
    if (frequency > 200000) frequency = 200000;
    result = state->buffer->SetFrequency(static_cast<DWORD>(frequency));
    // DirectSound before version 9 tops out at 100,000: such a wave plays slower, not never.
    if (result != DS_OK && frequency > 100000) result = state->buffer->SetFrequency(100000);
    if (result != DS_OK) return FailSetUp(state, MessageForResult(result));

    // The rate is the divisor of the duration, so 0 must be turned away before MulDiv.
    if (state->avgBytesPerSec == 0) return FailSetUp(state, status::kZeroByteRate);
    // MulDiv keeps a 64-bit product and rounds to the nearest whole number. At 176400 bytes per
    // second, 10000000 bytes make a product of 10000000000, too large for 32 bits, and a duration
    // of 56689 ms.
    state->durationMs =
        MulDiv(static_cast<int>(state->bufferBytes), 1000, static_cast<int>(state->avgBytesPerSec));
    return nullptr;
}

// Past the null check the wave is freed on every path, even when a message is returned. The caller
// must drop the pointer whatever the result and must not try again.
Status ReleaseWave(WaveObject* wave) {
    if (wave == nullptr) return status::kNullPointer;
    WaveState* state = StateOf(wave);
    OutputDevice* device = CurrentDevice();

    Status result;
    if (device != nullptr && device->directSound != nullptr) {
        if (state == nullptr) {
            result = status::kNullPointer;
        } else {
            result = nullptr;
            // The timer dies before the buffer goes: its tick uses both until then.
            KillServiceTimer(state);
            if (state->buffer != nullptr) {
                state->buffer->Release();
                state->buffer = nullptr;
            }
        }
    } else {
        // The library is unloading: the buffer went with the device, but the timer must still
        // die before the state is freed under it.
        result = status::kNullPointer;
        if (state != nullptr) KillServiceTimer(state);
    }

    // Both branches above have stopped the timer by now, so its tick no longer needs the state
    // that is freed here.
    if (state != nullptr) {
        std::free(state);
        wave->state = nullptr;
    }
    std::free(wave);
    return result;
}

Status TAVI_CDECL Close(WaveObject* wave) {
    return ReleaseWave(wave);
}

WaveObject* MakeWave(int32_t offsetMs, FillWave fill, const void* source) {
    WaveObject* wave = AllocateWave();
    if (wave == nullptr) return nullptr;
    OutputDevice* device = CurrentDevice();
    // The fill's message only decides success; the caller sees null and not the reason.
    // ReleaseWave copes with a wave whose buffer was never made, so this one call cleans up after
    // either failing step.
    if (fill(device, wave, source) != nullptr) {
        ReleaseWave(wave);
        return nullptr;
    }
    // Set-up does not touch the offset, so it may be stored before SetUpWave clears the derived
    // fields.
    StateOf(wave)->timeOffsetMs = offsetMs;
    if (SetUpWave(device, wave) != nullptr) {
        ReleaseWave(wave);
        return nullptr;
    }
    return wave;
}

}  // namespace tavi

using namespace tavi;

extern "C" TAVI_API WaveObject* TAVI_CDECL AudioLoadWave(int32_t offsetMs, uint32_t /*reserved*/,
                                                         const PCMWAVEFORMAT* format,
                                                         uint32_t byteCount, const void* samples) {
    // Must come first, because MakeWave takes the device from CurrentDevice, which is null until
    // one has been created.
    if (EnsureOutputDevice() != nullptr) return nullptr;
    if (format == nullptr || samples == nullptr) return nullptr;

    // Exactly the caller's 16 bytes; whatever follows them is not read.
    struct Source {
        WAVEFORMATEX format;
        uint32_t byteCount;
        const void* samples;
    } source;
    std::memset(&source.format, 0, sizeof(source.format));
    source.format.wFormatTag = format->wf.wFormatTag;
    source.format.nChannels = format->wf.nChannels;
    source.format.nSamplesPerSec = format->wf.nSamplesPerSec;
    source.format.nAvgBytesPerSec = format->wf.nAvgBytesPerSec;
    source.format.nBlockAlign = format->wf.nBlockAlign;
    source.format.wBitsPerSample = format->wBitsPerSample;
    // Says that no extra format bytes follow the record; the caller's 16-byte form has no such
    // field to copy.
    source.format.cbSize = 0;
    source.byteCount = byteCount;
    source.samples = samples;

    // The lambda captures nothing, as FillWave is a plain function pointer, so the arguments
    // travel through the context pointer. The local source may be used for this because MakeWave
    // runs the fill before it returns and does not keep the pointer.
    return MakeWave(
        offsetMs,
        [](OutputDevice* device, WaveObject* wave, const void* context) {
            const Source* from = static_cast<const Source*>(context);
            return CreateFilledBuffer(device, wave, &from->format, from->byteCount, from->samples);
        },
        &source);
}
