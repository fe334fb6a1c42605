// Bytes on disk: the little-endian fields of RIFF records and the SubFormat GUIDs of an
// extensible WAVE format as they lie in a record. No platform header, so that the core, the
// Linux wing, the Windows build and the tool share this one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavi {

inline uint16_t GetLe16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

inline void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// Whether the four bytes at `at` are the chunk id `id` ("RIFF", "fmt ", ...).
inline bool IsFourCc(const uint8_t* at, const char* id) {
    return std::memcmp(at, id, 4) == 0;
}

// Where an extensible record's SubFormat lies: after the 18-byte WAVEFORMATEX,
// wValidBitsPerSample and dwChannelMask.
constexpr size_t kSubFormatOffset = 24;
constexpr size_t kSubFormatBytes = 16;

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT in a record's byte order.
constexpr uint8_t kSubFormatPcm[kSubFormatBytes] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kSubFormatFloat[kSubFormatBytes] = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// MPEG audio as a wrapped .mp3 file holds it. The bytes of an ID3v2 tag at the start of `data`,
// its header and footer included; 0 when there is none.
inline size_t Id3TagBytes(const uint8_t* data, size_t bytes) {
    if (bytes < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xFF || data[4] == 0xFF ||
        ((data[6] | data[7] | data[8] | data[9]) & 0x80) != 0) {
        return 0;
    }
    const size_t body =
        (size_t{data[6]} << 21) | (size_t{data[7]} << 14) | (size_t{data[8]} << 7) | data[9];
    return 10 + body + ((data[5] & 0x10) != 0 ? 10 : 0);
}

// Whether a layer III frame is the encoder's Xing, Info or VBRI header, which holds no sound:
// its marker follows the side information, whose size depends on the version and channels.
inline bool IsMp3HeaderFrame(const uint8_t* frame, size_t bytes) {
    if (bytes < 40 || ((frame[1] >> 1) & 3u) != 1) return false;
    const bool mpeg1 = ((frame[1] >> 3) & 3u) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    const size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    return std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0 ||
           std::memcmp(frame + 36, "VBRI", 4) == 0;
}

}  // namespace tavi
