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

// The sample frames that `bytes` of a compressed stream hold by its own count (its blocks, or a
// walk of its frame headers); 0 where the format gives no such count.
uint64_t StreamFrames(const WaveFormatCopy& record, const uint8_t* data, size_t bytes);

// The most PCM that `bytes` of the record's encoding can decode to: the bytes times the codec's
// largest expansion, and a frame's slack.
uint64_t MostDecodedBytes(const WaveFormatCopy& record, size_t bytes);

// Why this thread's last DecodeToPcm ended short of its stream: "the decode ended at 2.688 s of
// the 30.016 s that the stream's frames hold", or the limit it reached; "" when it did not. The
// codec manager's own reason tells of decode errors.
const char* DecodeStop();

// The decoded sound: a malloc'd block of PCM in `format`.
struct DecodedPcm {
    WAVEFORMATEX format;
    uint8_t* block;
    uint32_t bytes;
};

// Decodes `sourceBytes` bytes in `source` (the record with its cbSize bytes) to the PCM format
// that the codec manager suggests, converting until the codec is drained. The block grows with
// what decodes, and no more than the source can hold (MostDecodedBytes). A decode error keeps
// what decoded before it. Null with `out` filled (the caller frees out->block); "$9426" when no
// decoder takes the format or nothing decodes, "$9401" when memory runs out, "$9431" as soon as
// the PCM passes the largest buffer that the platform makes (DSBSIZE_MAX on Windows).
Status DecodeToPcm(const WaveFormatCopy& source, const uint8_t* sourceData, size_t sourceBytes,
                   DecodedPcm* out);

// DecodeToPcm with the largest buffer given, for the tests of a decode that reaches it.
Status DecodeToPcmWithin(const WaveFormatCopy& source, const uint8_t* sourceData,
                         size_t sourceBytes, uint64_t mostBufferBytes, DecodedPcm* out);

// Makes the wave's buffer from a source's format and bytes: PCM and float copied once as they
// are, anything else decoded: straight into the buffer where the source's blocks or frames
// tell its size beforehand (and the decode gives just that), else through a block.
Status CreateBufferFromSource(OutputDevice* device, WaveObject* wave, const WaveFormatCopy& format,
                              const uint8_t* data, size_t dataBytes);

}  // namespace tavi
