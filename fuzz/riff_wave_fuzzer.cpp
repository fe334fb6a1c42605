// libFuzzer target: the RIFF WAVE walk and the format copy on any bytes, as a mapped file or a
// resource hands them over.
#include <cstddef>
#include <cstdint>

#include "sources/riff_wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t sampleBytes = 0;
    uint32_t formatBytes = 0;
    if (tavi::FindWaveChunks(data, size, &format, &samples, &sampleBytes, &formatBytes) == 1 &&
        format != nullptr) {
        tavi::WaveFormatCopy copy;
        tavi::CopyWaveFormat(format, formatBytes, &copy);
        // Every sample byte handed on must lie inside the input.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < sampleBytes; ++i) sum = static_cast<uint8_t>(sum + samples[i]);
    }
    // Callers that want only some of the results walk differently.
    tavi::FindWaveChunks(data, size, nullptr, &samples, &sampleBytes);
    tavi::FindWaveChunks(data, size, &format, nullptr, nullptr, &formatBytes);
    return 0;
}
