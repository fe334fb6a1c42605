// Small RIFF images built by hand: a PCM WAVE file and an AVI file with a video and an audio
// stream, for the sweeps and soaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavi::reliability {

typedef std::vector<uint8_t> Bytes;

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. Bits above the sixteenth are
// dropped.
inline void Put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void Put32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Needs at least four characters and writes no terminator, so shorter names carry a trailing
// space, as in "fmt ".
inline void PutId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

inline Bytes Chunk(const char* id, const Bytes& data) {
    Bytes out;
    PutId(out, id);
    Put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // The pad byte keeps the next chunk on an even offset but is not counted in the size field.
    // Five data bytes give a size of 5 and a chunk of 14 bytes.
    if (data.size() % 2 != 0) out.push_back(0);
    return out;
}

// "RIFF"/"LIST", size, form and the chunks.
inline Bytes Form(const char* id, const char* form, const std::vector<Bytes>& chunks) {
    Bytes body;
    PutId(body, form);
    // The chunks are joined as they are, so each must already carry its header and padding.
    for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
    Bytes out;
    PutId(out, id);
    // The size counts the form name and the chunks but not the eight bytes before them; a form
    // with no chunks has size 4.
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The 16-byte PCM format record. For 22050 Hz, one channel and 16 bits, the block is 2 bytes and
// the byte rate 44100.
inline Bytes PcmFormatRecord(uint32_t rate, uint16_t channels, uint16_t bits) {
    Bytes f;
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    Put16(f, 1);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * block);
    Put16(f, block);
    Put16(f, bits);
    return f;
}

// Sample bytes that differ from byte to byte, so a shifted copy shows.
inline Bytes Ramp(size_t count, uint8_t seed = 0) {
    Bytes samples(count);
    // The step of 7 is odd, so all 256 byte values come up before the pattern repeats; only a
    // shift by a multiple of 256 would go unseen.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 7 + seed);
    return samples;
}

// The headers take 12 + 8 + 16 + 8 bytes, so the samples start at offset 44.
inline Bytes WaveFile(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& samples) {
    return Form("RIFF", "WAVE",
                {Chunk("fmt ", PcmFormatRecord(rate, channels, bits)), Chunk("data", samples)});
}

// An AVI of one second: stream 0 video at 10 frames per second, stream 1 8-bit mono PCM at
// `rate`, its bytes in two chunks, with an idx1.
inline Bytes AviFile(uint32_t rate, const Bytes& audio) {
    Bytes avih;
    Put32(avih, 100000);  // microseconds per frame
    Put32(avih, 0);
    Put32(avih, 0);
    Put32(avih, 0x10);  // has an index
    Put32(avih, 10);    // frames
    Put32(avih, 0);
    Put32(avih, 2);  // streams
    Put32(avih, 0);
    Put32(avih, 16);
    Put32(avih, 16);
    // The ten fields above fill 40 bytes; the rest of the 56-byte record stays zero.
    avih.resize(56, 0);

    // Units per second are streamRate / scale: 10 / 1 frames for the video, rate / 1 samples for
    // the audio. A sampleSize of 0 means that each chunk is one unit, as for video frames.
    auto streamHeader = [](const char* type, uint32_t scale, uint32_t streamRate, uint32_t length,
                           uint32_t sampleSize) {
        Bytes h;
        PutId(h, type);
        for (int i = 0; i < 4; ++i) Put32(h, 0);  // handler, flags, priority, initial frames
        Put32(h, scale);
        Put32(h, streamRate);
        Put32(h, 0);
        Put32(h, length);
        Put32(h, 0);
        Put32(h, 0xFFFFFFFFu);
        Put32(h, sampleSize);
        h.resize(56, 0);
        return h;
    };
    Bytes bitmap;
    Put32(bitmap, 40);
    Put32(bitmap, 16);
    Put32(bitmap, 16);
    Put16(bitmap, 1);
    Put16(bitmap, 24);
    bitmap.resize(40, 0);

    // A stream's number is the place of its "strl" list, so video must come first for the "00dc"
    // and "01wb" chunk names below to match.
    Bytes hdrl = Form(
        "LIST", "hdrl",
        {Chunk("avih", avih),
         Form("LIST", "strl",
              {Chunk("strh", streamHeader("vids", 1, 10, 10, 0)), Chunk("strf", bitmap)}),
         Form("LIST", "strl",
              {Chunk("strh", streamHeader("auds", 1, rate, static_cast<uint32_t>(audio.size()), 1)),
               Chunk("strf", PcmFormatRecord(rate, 1, 8))})});

    std::vector<Bytes> movi;
    // With 8-bit mono, any split falls between samples. An odd count puts the extra byte in the
    // second chunk. As the halves are five frames apart, a reader must gather both to get the
    // whole sound.
    const size_t half = audio.size() / 2;
    for (int frame = 0; frame < 10; ++frame) {
        movi.push_back(Chunk("00dc", Bytes(4, static_cast<uint8_t>(frame))));
        if (frame == 0) movi.push_back(Chunk("01wb", Bytes(audio.begin(), audio.begin() + half)));
        if (frame == 5) movi.push_back(Chunk("01wb", Bytes(audio.begin() + half, audio.end())));
    }
    Bytes index;
    // Index offsets count from the "movi" name, so the first chunk is at 4. With 8000 audio bytes,
    // the 12-byte video chunk puts the first audio chunk at 16, and its 4008 bytes put the next
    // video chunk at 4024.
    uint32_t offset = 4;
    for (const Bytes& chunk : movi) {
        index.insert(index.end(), chunk.begin(), chunk.begin() + 4);
        Put32(index, 0x10);
        Put32(index, offset);
        // The size is read back from the chunk's own header, so it leaves out the pad byte, while
        // the offset below moves on by the padded length.
        Put32(index,
              static_cast<uint32_t>(chunk[4] | chunk[5] << 8 | chunk[6] << 16 | chunk[7] << 24));
        offset += static_cast<uint32_t>(chunk.size());
    }
    return Form("RIFF", "AVI ", {hdrl, Form("LIST", "movi", movi), Chunk("idx1", index)});
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // An empty vector's data() may be null, so fwrite is not called for it.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

}  // namespace tavi::reliability
