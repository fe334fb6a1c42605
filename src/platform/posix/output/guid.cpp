// Name-based device GUIDs and the SHA-1 digest they are made from.
#include "platform/posix/output/guid.h"

#include <cstring>
#include <new>

namespace tavi::output {
namespace {

// The namespace of our device names (a fixed random UUID, in RFC 4122 byte order).
constexpr uint8_t kDeviceNamespace[16] = {0x6f, 0x1d, 0x3c, 0x52, 0x9a, 0x4e, 0x4b, 0x07,
                                          0x8d, 0x21, 0xc5, 0x30, 0x77, 0xe2, 0x19, 0xa4};

// n must stay between 1 and 31, since 0 would make the right shift 32 bits wide, which is
// undefined for a 32-bit value; the calls here pass 1, 5 and 30.
uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Folds one 64-byte block into h in place. Blocks must be fed in message order, because each
// starts from the state the previous one left.
void Sha1Block(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (size_t i = 0; i < 16; ++i) {
        // Shifts read the word as big-endian on any host and need no alignment of block. Widening
        // before the shift keeps a byte of 0x80 or more out of a signed int's sign bit.
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        // t already holds the old e, and each variable is copied before it is overwritten, so this
        // order matters.
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void Sha1(const void* data, size_t size, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // For 150 bytes, whole is 128 and the last 22 go through tail.
    size_t whole = size / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) Sha1Block(h, bytes + i);
    uint8_t tail[128];
    std::memset(tail, 0, sizeof(tail));
    size_t rest = size - whole;
    if (rest != 0) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte length must fit after the rest: 55 left-over bytes fill 64
    // exactly, while 56 need a second block.
    size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(size) * 8u;
    // Stores the bit count big-endian, working back from the last byte of the padded tail.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    Sha1Block(h, tail);
    if (tailSize == 128) Sha1Block(h, tail + 64);
    for (size_t i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(h[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(h[i]);
    }
}

GUID NameGuid(const char* name) {
    // A null name hashes like an empty one: just the 16 namespace bytes.
    size_t length = name == nullptr ? 0 : std::strlen(name);
    // SHA-1 over the namespace and the name, streamed through one small buffer per block.
    uint8_t stackCopy[256];
    uint8_t digest[20];
    // Sha1 takes one contiguous range, so both parts are joined first; names up to 240 bytes avoid
    // the heap.
    if (16 + length <= sizeof(stackCopy)) {
        std::memcpy(stackCopy, kDeviceNamespace, 16);
        if (length != 0) std::memcpy(stackCopy + 16, name, length);
        Sha1(stackCopy, 16 + length, digest);
    } else {
        uint8_t* copy = new (std::nothrow) uint8_t[16 + length];
        // Running out of memory yields the all-zero GUID, which no hashed name can equal because
        // the version bits are set below.
        if (copy == nullptr) return GUID{};
        std::memcpy(copy, kDeviceNamespace, 16);
        std::memcpy(copy + 16, name, length);
        Sha1(copy, 16 + length, digest);
        delete[] copy;
    }
    // Only the high nibble changes, so 0xAB becomes 0x5B.
    digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // A GUID keeps its first three fields in the machine's order; the UUID's bytes are big-endian.
    GUID guid;
    // Digest bytes 12 34 56 78 become the value 0x12345678 on any host.
    guid.Data1 = (uint32_t(digest[0]) << 24) | (uint32_t(digest[1]) << 16) |
                 (uint32_t(digest[2]) << 8) | digest[3];
    guid.Data2 = static_cast<uint16_t>((digest[4] << 8) | digest[5]);
    guid.Data3 = static_cast<uint16_t>((digest[6] << 8) | digest[7]);
    // Data4 is a plain byte array and needs no reordering; the digest's last four bytes are
    // dropped.
    std::memcpy(guid.Data4, digest + 8, 8);
    return guid;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

}  // namespace tavi::output
