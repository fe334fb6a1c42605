// What the tavi tool may use of the library's insides, in one place: the output and its devices,
// a wave's play cursor, the words of a status, the RIFF WAVE walk, the format rules and the save
// path rule. The tool
// includes this header and the public one; nothing else of the library's own. It lives with the
// library, not the tool, so that whoever changes one of these rules sees that the tool uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/dsound/format_rules.h"
#include "tavi_sound.h"

namespace tavi::tool {

// ---- The output ----------------------------------------------------------------------------
// Whether the library's output device is open; the library opens it on its first call.
bool OutputOpen();
// The output's own reason for not opening ("pulse: no PulseAudio server answers (...)"), or null
// when it gave none.
const char* OutputFailureReason();
// The name of the driver that TAVI_AUDIO (or auto's fallback) chose: "pulse", "null", ...
const char* OutputDriverName();
// The score the library gives a device when it picks one; the highest above 0 wins.
int DeviceScore(bool hasGuid, DWORD capsFlags);

// ---- A wave --------------------------------------------------------------------------------
// The byte that its buffer's output is playing now; false when it has no buffer or the buffer
// cannot tell.
bool PlayCursor(WaveObject* wave, uint32_t* bytes);

// ---- Statuses ------------------------------------------------------------------------------
// The words for a status text, or null for one that is not the library's.
const char* StatusWords(const char* text);

// ---- Files ---------------------------------------------------------------------------------
// The largest buffer the output makes, and so the most bytes of sound one wave holds.
constexpr uint32_t kBufferBytesMax = TAVI_BUFFER_BYTES_MAX;
constexpr uint32_t kBufferBytesMin = DSBSIZE_MIN;

// What the library's RIFF WAVE walk finds in an image: its first "fmt " record and its first
// "data" chunk, clipped to the bytes present.
struct WaveChunks {
    const uint8_t* format = nullptr;  // null: no whole "fmt " record
    uint32_t formatBytes = 0;
    const uint8_t* data = nullptr;  // null: no "data" chunk
    uint32_t dataBytes = 0;
    uint32_t claimedDataBytes = 0;  // the data chunk's own size field
};
// False when the image is no RIFF WAVE image at all; else what of the two it found.
bool WalkWave(const uint8_t* image, size_t bytes, WaveChunks* out);

// A format record copied whole out of its chunk, as the library reads it (fields the chunk
// lacks derived or 0), with the extension of a longer record after it.
struct FormatRecord {
    union {
        WAVEFORMATEX format;
        uint8_t bytes[256];
    };
};
void CopyFormatRecord(const uint8_t* record, uint32_t recordBytes, FormatRecord* out);

// The output's format rules, as a buffer's creation applies them: which rule a record breaks,
// in the library's own phrase.
using dsound::FormatProblem;
using dsound::FormatVerdict;
// `record` holds the whole "fmt " record of `recordBytes` bytes (at least 14).
FormatVerdict CheckFormatRecord(const uint8_t* record, uint32_t recordBytes);

// The path that SaveAs writes for `target` (its extension becomes .WAV); false when the library
// would refuse it as too long.
bool SavedPath(const char* target, char* out, size_t outBytes);

}  // namespace tavi::tool
