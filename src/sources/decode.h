// Compressed sources: their bytes decoded to PCM by the platform's codec manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/wave.h"
#include "sources/riff_wave.h"

namespace tavi {

// Whether a buffer takes the record's samples as they are: PCM or float, plain or extensible
// (an extensible record whose SubFormat is another WAVE encoding, as ffmpeg writes 5.1 AC-3, is
// not). Anything else goes through the codec manager.
bool TakesSamplesAsTheyAre(const WaveFormatCopy& format);

// The record that the codec manager is given: the record itself, or for an extensible one the
// plain record of its SubFormat's encoding, with the codec's own bytes after the extensible part.
void RecordForCodec(const WaveFormatCopy& source, WaveFormatCopy* out);

// The byte rate of the first MPEG audio layer III frame header in the first 64 KiB of `data`,
// or 0 when there is none.
DWORD Mp3FrameByteRate(const uint8_t* data, size_t bytes);

// The bytes of `frames` MP3 frames at the bit rate of the first frame header in `data` (padding
// aside, so no more than such frames hold); 0 when `data` holds no layer III frame header.
uint64_t Mp3FramesBytes(const uint8_t* data, size_t bytes, uint64_t frames);

// The decoded sound: a malloc'd block of PCM in `format`.
struct DecodedPcm {
    WAVEFORMATEX format;
    uint8_t* block;
    uint32_t bytes;
};

// Decodes `sourceBytes` bytes in `source` (the record with its cbSize bytes) to the PCM format
// that the codec manager suggests, converting until the source is used up. A decode error keeps
// what decoded before it. Null with `out` filled (the caller frees out->block); "$9426" when no
// decoder takes the format or nothing decodes, "$9401" when memory runs out, "$9431" when the PCM
// would not fit a buffer (2^31 bytes or more).
Status DecodeToPcm(const WaveFormatCopy& source, const uint8_t* sourceData, size_t sourceBytes,
                   DecodedPcm* out);

// Makes the wave's buffer from a source's format and bytes: PCM and float copied once as they
// are, anything else decoded first (the decoded block is freed once the buffer holds it).
Status CreateBufferFromSource(OutputDevice* device, WaveObject* wave, const WaveFormatCopy& format,
                              const uint8_t* data, size_t dataBytes);

}  // namespace tavi
