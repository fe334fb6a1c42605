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

}  // namespace tavi
