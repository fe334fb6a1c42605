// Attach, PlayRange and Detach, and the conversion of the library's volume and pan.
#include "playback/playback.h"

namespace tavi {

namespace {

// The byte position of a time, clamped into the buffer. MulDiv's -1 on overflow becomes 0.
int32_t ClampPosition(int32_t position, uint32_t bufferBytes) {
    if (static_cast<int64_t>(position) >= static_cast<int64_t>(bufferBytes)) {
        position = static_cast<int32_t>(static_cast<int64_t>(bufferBytes) - 1);
    }
    if (position < 0) position = 0;
    return position;
}

// Times add with 32-bit wrap-around, without the undefined behaviour of signed overflow.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

LONG ToDirectSoundVolume(uint32_t volume) {
    return static_cast<LONG>((static_cast<uint64_t>(volume) * 10001u) >> 32) - 10000;
}

LONG ToDirectSoundPan(uint32_t pan) {
    return static_cast<LONG>((static_cast<uint64_t>(pan) * 20001u) >> 32) - 10000;
}

Status TAVI_CDECL Attach(WaveObject* wave, HWND window) {
    if (wave == nullptr) return status::kNullPointer;
    OutputDevice* device = CurrentDevice();
    if (device == nullptr || window == nullptr || device->directSound == nullptr) {
        return status::kNullPointer;
    }
    // A wave that the host holds always has both; anything else is refused, not dereferenced.
    WaveState* state = StateOf(wave);
    if (state == nullptr || state->buffer == nullptr) return status::kNullPointer;

    HRESULT result = device->directSound->SetCooperativeLevel(window, DSSCL_NORMAL);
    if (result != DS_OK) return MessageForResult(result);

    LONG volume = ToDirectSoundVolume(device->volume.load(std::memory_order_relaxed));
    LONG pan = ToDirectSoundPan(device->pan.load(std::memory_order_relaxed));
    if (state->buffer->SetVolume(volume) != DS_OK) return status::kVolumePanFailed;
    if (state->buffer->SetPan(pan) != DS_OK) return status::kVolumePanFailed;

    if (StartServiceTimer(wave, kServicePeriodMs, ServiceTick) == 0) return status::kTimerFailed;
    return nullptr;
}

Status TAVI_CDECL PlayRange(WaveObject* wave, int32_t startMs, int32_t endMs) {
    OutputDevice* device = CurrentDevice();
    if (device == nullptr || wave == nullptr || device->directSound == nullptr) {
        return status::kNullPointer;
    }
    WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;
    IDirectSoundBuffer* buffer = state->buffer;
    if (buffer == nullptr) return nullptr;

    // The tick sees either none or all of what follows.
    platform::WaveLockGuard guard(&state->lock);

    DWORD bufferStatus = 0;
    if (buffer->GetStatus(&bufferStatus) != DS_OK) return nullptr;
    bool playing = (bufferStatus & DSBSTATUS_PLAYING) != 0;

    // A stop request keeps the range.
    if (endMs <= 0) {
        if (playing) buffer->Stop();
        state->startDeadline = 0;
        return nullptr;
    }

    if (startMs < 0) {
        if (playing) buffer->Stop();
        // 0 means "none pending": a deadline that wraps to it is due a millisecond later.
        uint32_t deadline = timeGetTime() - static_cast<uint32_t>(startMs);
        state->startDeadline = deadline != 0 ? deadline : 1;
    } else {
        state->startDeadline = 0;
    }

    // The end lies 250 ms of sound beyond the requested end; neither is rounded to a frame.
    int rate = static_cast<int>(state->avgBytesPerSec);
    int32_t start = MulDiv(Add32(state->timeOffsetMs, startMs), rate, 1000);
    int32_t end = MulDiv(Add32(Add32(state->timeOffsetMs, endMs), 250), rate, 1000);
    start = ClampPosition(start, state->bufferBytes);
    end = ClampPosition(end, state->bufferBytes);

    if (state->startDeadline != 0) {
        // The tick positions and plays the buffer when the deadline comes.
        state->rangeStart = start;
        state->rangeEnd = end;
        return nullptr;
    }

    if (playing) {
        // It plays on from the new position; the tick stops it past the new end.
        HRESULT result = buffer->SetCurrentPosition(static_cast<DWORD>(start));
        state->rangeStart = start;
        state->rangeEnd = end;
        return MessageForResult(result);
    }

    state->rangeStart = start;
    state->rangeEnd = end;
    if (start >= end) return nullptr;
    HRESULT result = buffer->SetCurrentPosition(static_cast<DWORD>(start));
    if (result == DS_OK) result = buffer->Play(0, 0, 0);
    return MessageForResult(result);
}

Status TAVI_CDECL Detach(WaveObject* wave) {
    if (wave == nullptr || StateOf(wave) == nullptr) return status::kNullPointer;
    WaveState* state = StateOf(wave);
    // A pending delayed start and the range stay for the next Attach.
    KillServiceTimer(state);
    if (state->buffer == nullptr) return nullptr;
    return MessageForResult(state->buffer->Stop());
}

}  // namespace tavi
