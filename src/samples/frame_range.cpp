// ReadFrames: the frames of a time range copied into the caller's array, silence before the sound.
#include <cstring>

#include "front/wave.h"
#include "samples/locked_regions.h"
#include "samples/positions.h"

namespace tavi {

Status TAVI_CDECL ReadFrames(WaveObject* wave, int32_t startMs, int32_t endMs, void* dest,
                             uint32_t destBytes) {
    if (wave == nullptr || dest == nullptr) return status::kNullPointer;
    const WaveState* state = StateOf(wave);
    if (state == nullptr) return status::kNullPointer;

    // Silence is 0 for 16-bit data, an odd last byte left alone, 0 for 24- and 32-bit data
    // (integer and float alike), and 0x80 for 8-bit data and the widths without a rule. Every
    // byte of the destination that no frame is copied to ends up silent: the same bytes as
    // filling it all first, in one pass.
    const uint64_t width = state->bitsPerSample / 8u;
    const uint8_t silence = width == 2 || width == 3 || width == 4 ? 0 : 0x80;
    const uint64_t silentBytes = width == 2 ? (destBytes & ~1u) : destBytes;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (int64_t{endMs} < int64_t{startMs}) {
        std::memset(out, silence, silentBytes);
        return nullptr;
    }

    const uint64_t frameBytes = uint64_t{state->channels} * width;
    int64_t frame = FrameAtMs(startMs, state->sampleRate);
    const int64_t lastFrame = FrameAtMs(endMs, state->sampleRate);

    IDirectSoundBuffer* buffer = state->buffer;
    LockedRegions lock;
    if (buffer == nullptr || !lock.LockWhole(buffer, state->bufferBytes)) {
        std::memset(out, silence, silentBytes);
        return status::kNoBuffer;
    }

    // The walk frame by frame, in closed form: frames before the sound keep their slots silent,
    // then the frames that lie wholly inside the buffer are copied, until the range, the
    // array or the buffer ends. A frame of no bytes takes no room and copies nothing.
    uint64_t copyFrom = 0;  // destination bytes [copyFrom, copyFrom + copied) hold frames
    uint64_t copied = 0;
    if (frameBytes != 0 && frame <= lastFrame) {
        uint64_t room = destBytes / frameBytes;
        uint64_t used = 0;
        if (frame < 0) {
            const uint64_t before =
                static_cast<uint64_t>((lastFrame < 0 ? lastFrame : -1) - frame + 1);
            used = before < room ? before : room;
            frame += static_cast<int64_t>(used);
            room -= used;
        }
        const uint64_t framesInBuffer = state->bufferBytes / frameBytes;
        if (frame >= 0 && frame <= lastFrame && static_cast<uint64_t>(frame) < framesInBuffer) {
            uint64_t count = static_cast<uint64_t>(lastFrame - frame) + 1;
            if (count > room) count = room;
            if (count > framesInBuffer - static_cast<uint64_t>(frame)) {
                count = framesInBuffer - static_cast<uint64_t>(frame);
            }
            copyFrom = used * frameBytes;
            copied = lock.CopyOut(static_cast<uint64_t>(frame) * frameBytes, out + copyFrom,
                                  count * frameBytes);
        }
    }
    // Whole frames of an even size end on an even byte, so the copy never reaches an odd last
    // byte that 16-bit silence leaves alone.
    std::memset(out, silence, copyFrom < silentBytes ? copyFrom : silentBytes);
    if (copyFrom + copied < silentBytes)
        std::memset(out + copyFrom + copied, silence, silentBytes - copyFrom - copied);
    return lock.Unlock(buffer);
}

}  // namespace tavi
