// Float waves for the sample tests: made from a whole format record, plain (tag 3) or
// extensible with the float SubFormat, as AudioOpenWave makes them of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "front/output_device.h"
#include "front/wave.h"

namespace tavi::test {

inline std::vector<uint8_t> FloatBytes(const std::vector<float>& samples) {
    std::vector<uint8_t> out(samples.size() * 4);
    if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A 40-byte record: a plain one uses its first 18 bytes.
struct FloatRecord {
    uint8_t bytes[40];
    const WAVEFORMATEX* format() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes); }
};

inline FloatRecord MakeFloatRecord(uint32_t rate, uint16_t channels, bool extensible) {
    FloatRecord r;
    std::memset(r.bytes, 0, sizeof(r.bytes));
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof(f));
    f.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = static_cast<WORD>(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = 32;
    f.cbSize = extensible ? 22 : 0;
    std::memcpy(r.bytes, &f, sizeof(f));
    if (extensible) {
        // wValidBitsPerSample, dwChannelMask, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
        const uint8_t mask = channels == 1 ? 4 : 3;
        const uint8_t tail[22] = {32,   0,                                //
                                  mask, 0, 0, 0,                          //
                                  0x03, 0, 0, 0,    0,    0,    0x10, 0,  //
                                  0x80, 0, 0, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        std::memcpy(r.bytes + 18, tail, sizeof(tail));
    }
    return r;
}

// The wave AudioOpenWave makes of a float file; null if the buffer is refused.
inline WaveObject* MakeFloatWave(uint32_t rate, uint16_t channels,
                                 const std::vector<float>& samples, bool extensible) {
    if (EnsureOutputDevice() != nullptr) return nullptr;
    WaveObject* wave = AllocateWave();
    if (wave == nullptr) return nullptr;
    const FloatRecord record = MakeFloatRecord(rate, channels, extensible);
    const std::vector<uint8_t> bytes = FloatBytes(samples);
    if (CreateFilledBuffer(CurrentDevice(), wave, record.format(),
                           static_cast<uint32_t>(bytes.size()), bytes.data()) != nullptr ||
        SetUpWave(CurrentDevice(), wave) != nullptr) {
        ReleaseWave(wave);
        return nullptr;
    }
    return wave;
}

}  // namespace tavi::test
