// What the capture output wrote, read back: the file's bytes, its chunks, and the samples of its
// "data" chunk as 32-bit floats (the capture output's format).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/riff_bytes.h"

namespace tavi::capture {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// Calls visit(id, body, size, whole) for each chunk after the RIFF header; `whole` is false
// for a chunk whose stated size runs past the file.
template <typename Visit>
void ForEachChunk(const std::vector<uint8_t>& bytes, Visit visit) {
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = GetLe32(&bytes[at + 4]);
        visit(&bytes[at], &bytes[at + 8], size, at + 8 + size <= bytes.size());
        at += size_t{8} + size + (size & 1);
    }
}

// The float samples of the last whole "data" chunk; none when there is no such chunk.
inline std::vector<float> FloatData(const std::vector<uint8_t>& bytes) {
    std::vector<float> samples;
    ForEachChunk(bytes, [&](const uint8_t* id, const uint8_t* body, uint32_t size, bool whole) {
        if (std::memcmp(id, "data", 4) != 0 || !whole) return;
        samples.resize(size / 4);
        std::memcpy(samples.data(), body, samples.size() * 4);
    });
    return samples;
}

inline std::vector<float> ReadFloatData(const std::string& path) {
    return FloatData(ReadBytes(path));
}

}  // namespace tavi::capture
