// What the tavi tool may use of the library's insides, in one place: the output and its devices,
// a wave's play cursor, the words of a status, the RIFF WAVE walk, the format rules, the codec
// manager's answers and the save path rule. The tool
// includes this header and the public one; nothing else of the library's own. It lives with the
// library, not the tool, so that whoever changes one of these rules sees that the tool uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/format_rules.h"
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

// The speakers of a plain record of `channels` channels, as the output assumes them; 0 outside
// 1..8.
DWORD DefaultChannelMask(WORD channels);

// ---- Compressed sources --------------------------------------------------------------------
// Whether the sources give the record's samples to the buffer as they are (PCM or float, plain
// or extensible); any other record goes through the codec manager first.
bool TakesSamplesAsTheyAre(const uint8_t* record, uint32_t recordBytes);
// The PCM format that the codec manager would decode the record to, asked as the sources ask it
// (the suggestion, then a stream opened only to see that it opens). False with *reason in the
// manager's words ("no decoder for GSM 6.10 (...)") when it would not.
bool DecodedFormat(const uint8_t* record, uint32_t recordBytes, WAVEFORMATEX* pcm,
                   std::string* reason);
// The byte rate of an MP3 stream from its first frame header in `data`, as the decode takes it
// for a record that gives none; 0 when `data` holds no such header.
uint32_t Mp3ByteRate(const uint8_t* data, size_t bytes);
// Why the last stream that this thread decoded stopped before its end ("GSM 6.10: decode error
// after 4225 of 6500 bytes (...)"); "" when it decoded whole.
std::string DecoderStop();

// The path that SaveAs writes for `target` (its extension becomes .WAV); false when the library
// would refuse it as too long.
bool SavedPath(const char* target, char* out, size_t outBytes);

// The RIFF WAVE header that the library's own writers put before a sound's bytes: its size for
// a format record, and the header itself for `dataBytes` bytes (false when they do not fit a
// RIFF file).
size_t WaveHeaderBytes(const uint8_t* format, uint32_t formatBytes);
bool PutWaveHeader(uint8_t* out, const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes);

// A file mapped read-only, as the library maps the files it opens: only the pages read are
// loaded.
struct MappedFile {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
};
// "" when `path` is mapped into *out, else what stops it in the system's words ("Is a
// directory", "not a regular file", "the file is empty", ...).
std::string MapFile(const char* path, MappedFile* out);

}  // namespace tavi::tool
