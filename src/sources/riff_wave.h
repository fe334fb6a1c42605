// The RIFF WAVE walk over an image in memory, and the mapped WAVE file built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tavi {

// Walks the chunks of the RIFF WAVE image of `imageBytes` bytes at `image` and reports where the
// first "fmt " record and the first "data" chunk lie inside it. Each result place may be null
// when the caller does not want it; `formatBytesOut` receives the "fmt " chunk's size and is
// never a condition of success. Returns 1 when everything requested was found, else 0.
//
// Nothing outside the image is read: a chunk header or a "fmt " record that runs past the real
// end ends the walk with 0, a "data" chunk that runs past it is clipped to the bytes present
// (streaming writers leave 0xFFFFFFFF, truncated files are common), and the walk ends at the
// smaller of the RIFF size's end and the real end. A RIFF size of 0 walks to the real end.
int FindWaveChunks(const void* image, size_t imageBytes, const uint8_t** formatOut,
                   const uint8_t** dataOut, uint32_t* dataBytesOut,
                   uint32_t* formatBytesOut = nullptr);

// Maps the file at `path` read-only and walks it. On 1 the caller owns *viewOut (give it back
// with UnmapViewOfFile) and the results point into it; on 0 nothing is left open or mapped.
int MapWaveFile(const char* path, const uint8_t** formatOut, const uint8_t** dataOut,
                uint32_t* dataBytesOut, uint32_t* formatBytesOut, const void** viewOut);

// A format record copied out of its chunk, with room for the extra bytes that a longer record
// carries (WAVEFORMATEXTENSIBLE and most compressed formats fit).
struct WaveFormatCopy {
    union {
        WAVEFORMATEX format;
        uint8_t bytes[256];
    };
};

// Copies the "fmt " record of `recordBytes` bytes (at least 14) into `out`, bounded by the chunk:
// fields the chunk does not hold are derived (wBitsPerSample of a 14- or 15-byte record, from
// nBlockAlign and nChannels) or 0 (cbSize under 18 bytes), and cbSize is cut to what the chunk
// and the copy hold.
void CopyWaveFormat(const uint8_t* record, uint32_t recordBytes, WaveFormatCopy* out);

}  // namespace tavi
