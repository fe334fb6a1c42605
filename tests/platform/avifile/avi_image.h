// Building AVI images by hand: the headers, the movi list and its index.
#pragma once

#include "sources/riff_image.h"

namespace tavi::test {

struct AviStreamSpec {
    const char* type;  // "auds", "vids"
    uint32_t scale;
    uint32_t rate;
    uint32_t length;
    uint32_t sampleSize;
    Bytes format;
};

inline Bytes MainHeader(uint32_t microSecPerFrame, uint32_t totalFrames, uint32_t streams) {
    Bytes h;
    Put32(h, microSecPerFrame);
    Put32(h, 0);     // max bytes per second
    Put32(h, 0);     // padding granularity
    Put32(h, 0x10);  // AVIF_HASINDEX
    Put32(h, totalFrames);
    Put32(h, 0);  // initial frames
    Put32(h, streams);
    Put32(h, 0);   // suggested buffer size
    Put32(h, 64);  // width
    Put32(h, 48);  // height
    h.resize(56, 0);
    return h;
}

inline Bytes StreamHeader(const AviStreamSpec& s) {
    Bytes h;
    PutId(h, s.type);
    Put32(h, 0);  // handler
    Put32(h, 0);  // flags
    Put32(h, 0);  // priority, language
    Put32(h, 0);  // initial frames
    Put32(h, s.scale);
    Put32(h, s.rate);
    Put32(h, 0);  // start
    Put32(h, s.length);
    Put32(h, 0);           // suggested buffer size
    Put32(h, 0xFFFFFFFF);  // quality
    Put32(h, s.sampleSize);
    h.resize(56, 0);
    return h;
}

inline Bytes HeaderList(uint32_t microSecPerFrame, uint32_t totalFrames,
                        const std::vector<AviStreamSpec>& streams) {
    std::vector<Bytes> chunks = {Chunk(
        "avih", MainHeader(microSecPerFrame, totalFrames, static_cast<uint32_t>(streams.size())))};
    for (const AviStreamSpec& s : streams) {
        chunks.push_back(List("strl", {Chunk("strh", StreamHeader(s)), Chunk("strf", s.format)}));
    }
    return List("hdrl", chunks);
}

// An idx1 of the given chunks in order, with offsets from the movi type word (or from the
// file's start when `base` is given).
inline Bytes Index(const std::vector<Bytes>& moviChunks, uint32_t base = 4) {
    Bytes index;
    uint32_t offset = base;
    for (const Bytes& chunk : moviChunks) {
        index.insert(index.end(), chunk.begin(), chunk.begin() + 4);
        Put32(index, 0x10);
        Put32(index, offset);
        Put32(index, static_cast<uint32_t>(chunk.size() - 8 - (chunk.size() % 2)));
        offset += static_cast<uint32_t>(chunk.size());
    }
    return index;
}

}  // namespace tavi::test
