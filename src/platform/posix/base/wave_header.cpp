// The RIFF WAVE header writer.
#include "platform/posix/base/wave_header.h"

#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi::platform {
namespace {

// Sizes and writes the bytes that precede a sound's data. WaveHeaderBytes and PutWaveHeader both
// ask HasFact, so the size counted and the bytes written agree. PutWaveHeader gets the RIFF size
// from WaveRiffBytes first, which lets it turn down an oversize sound before touching the output.
constexpr uint16_t kPcmTag = 1;
constexpr size_t kFactBytes = 12;

bool HasFact(const uint8_t* format, uint32_t formatBytes) {
    return formatBytes >= 2 && GetLe16(format) != kPcmTag;
}

}  // namespace

size_t WaveHeaderBytes(const uint8_t* format, uint32_t formatBytes) {
    // A 16-byte PCM record gives 12 + 8 + 16 + 8 = 44; an 18-byte float record gives 58 with its
    // fact chunk.
    return 12 + 8 + size_t{formatBytes} + (formatBytes & 1u) +
           (HasFact(format, formatBytes) ? kFactBytes : 0) + 8;
}

uint64_t WaveRiffBytes(const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes) {
    // The RIFF size leaves out its own 8 bytes of tag and size.
    return WaveHeaderBytes(format, formatBytes) - 8 + dataBytes + (dataBytes & 1u);
}

bool PutWaveHeader(uint8_t* out, const uint8_t* format, uint32_t formatBytes, uint64_t dataBytes) {
    const uint64_t riffBytes = WaveRiffBytes(format, formatBytes, dataBytes);
    if (riffBytes > 0xFFFFFFFFu) return false;
    uint8_t* at = out;
    std::memcpy(at, "RIFF", 4);
    PutLe32(at + 4, static_cast<uint32_t>(riffBytes));
    std::memcpy(at + 8, "WAVEfmt ", 8);
    PutLe32(at + 16, formatBytes);
    at += 20;
    // The record may already lie in place: a writer that keeps its header keeps it there.
    if (formatBytes != 0) std::memmove(at, format, formatBytes);
    at += formatBytes;
    if ((formatBytes & 1u) != 0) *at++ = 0;
    if (HasFact(format, formatBytes)) {
        // A record too short to hold its block align gets a frame count of 0.
        const uint16_t blockAlign = formatBytes >= 14 ? GetLe16(format + 12) : 0;
        std::memcpy(at, "fact", 4);
        PutLe32(at + 4, 4);
        PutLe32(at + 8, static_cast<uint32_t>(blockAlign != 0 ? dataBytes / blockAlign : 0));
        at += kFactBytes;
    }
    std::memcpy(at, "data", 4);
    PutLe32(at + 4, static_cast<uint32_t>(dataBytes));
    return true;
}

}  // namespace tavi::platform
