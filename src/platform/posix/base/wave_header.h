// The RIFF WAVE header before a sound's bytes, for every writer of WAVE files: the WAVE writer of
// the AVIFile stand-in, the capture output and the tool's frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::platform {

// "RIFF" size "WAVE", "fmt " and the format record [pad byte], a "fact" chunk with the frame
// count for every format but PCM (as float and extensible files carry it), and the "data"
// chunk's header. The bytes of the header for the format record of `formatBytes` at `format`.
size_t WaveHeaderBytes(const uint8_t* format, uint32_t formatBytes);

// The RIFF chunk's size for `dataBytes` bytes of sound and their pad byte; a file is writable
// while it is at most 0xFFFFFFFF.
uint64_t WaveRiffBytes(const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes);

// Writes the header (WaveHeaderBytes of it) into `out` for `dataBytes` bytes of sound, which the
// caller follows with a pad byte when their count is odd; `format` may be `out` + 20, where the
// record goes. False, and nothing written, when the sizes do not fit a RIFF file.
bool PutWaveHeader(uint8_t* out, const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes);

}  // namespace tavi::platform
