// Building AVI images by hand: the headers, the movi list and its index.
#pragma once

#include "sources/riff_image.h"

namespace tavi::test {

inline uint32_t GetLe32Of(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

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

// An AVI of one PCM stream in `record` whose movi list holds `chunks` and whose idx1 is `index`,
// with a stream length that bounds nothing.
// The "strh" of an audio stream: a scale of 1, this rate, start 0, `length` samples of
// `sampleSize` bytes.
inline Bytes AudioStreamHeader(uint32_t rate, uint32_t length, uint32_t sampleSize) {
    Bytes strh;
    PutId(strh, "auds");
    strh.resize(20, 0);
    Put32(strh, 1);
    Put32(strh, rate);
    Put32(strh, 0);
    Put32(strh, length);
    Put32(strh, 0);
    Put32(strh, 0);
    Put32(strh, sampleSize);
    strh.resize(56, 0);
    return strh;
}

inline Bytes PcmAvi(const Bytes& record, const std::vector<Bytes>& chunks, const Bytes& index) {
    const uint32_t rate = GetLe32Of(record, 4);
    const uint32_t block = static_cast<uint32_t>(record[12] | (record[13] << 8));
    const Bytes strh = AudioStreamHeader(rate, 0x7FFFFFFF, block);
    Bytes avih(56, 0);
    avih[24] = 1;  // one stream
    return Riff("AVI ", {List("hdrl", {Chunk("avih", avih),
                                       List("strl", {Chunk("strh", strh), Chunk("strf", record)})}),
                         List("movi", chunks), Chunk("idx1", index)});
}

// idx1 entries of "00wb" chunks of `size` bytes at these offsets from the movi type word.
inline Bytes Entries(const std::vector<uint32_t>& offsets, uint32_t size) {
    Bytes index;
    for (uint32_t offset : offsets) {
        PutId(index, "00wb");
        Put32(index, 0x10);
        Put32(index, offset);
        Put32(index, size);
    }
    return index;
}

// An index bomb: one chunk of `chunkBytes` named `times` by the index; and an honest AVI of about
// its size, its bytes in chunks of `chunkBytes`, each indexed once.
struct IndexBomb {
    Bytes bomb;
    Bytes honest;
    size_t honestChunks = 0;
};
inline IndexBomb MakeIndexBomb(const Bytes& record, uint32_t chunkBytes, uint32_t times) {
    IndexBomb out;
    out.bomb = PcmAvi(record, {Chunk("00wb", Ramp(chunkBytes))},
                      Entries(std::vector<uint32_t>(times, 4), chunkBytes));
    std::vector<Bytes> chunks;
    std::vector<uint32_t> offsets;
    size_t bytes = 0;
    while (bytes + chunkBytes + 24 < out.bomb.size()) {
        offsets.push_back(static_cast<uint32_t>(4 + chunks.size() * (chunkBytes + 8)));
        chunks.push_back(Chunk("00wb", Ramp(chunkBytes, static_cast<uint8_t>(chunks.size()))));
        bytes += chunkBytes + 24;
    }
    out.honest = PcmAvi(record, chunks, Entries(offsets, chunkBytes));
    out.honestChunks = chunks.size();
    return out;
}

}  // namespace tavi::test
