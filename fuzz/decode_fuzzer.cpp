// libFuzzer target: the decode path on any bytes taken as a WAVE file: its "fmt " record, however
// it lies (block aligns, cbSize past the record, tags with no decoder), and its data, truncated
// or broken, through the codec manager. Only no sound or a decoded prefix may come of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sources/decode.h"
#include "sources/riff_wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t sampleBytes = 0;
    uint32_t formatBytes = 0;
    if (tavi::FindWaveChunks(data, size, &format, &samples, &sampleBytes, &formatBytes) != 1 ||
        format == nullptr || samples == nullptr) {
        return 0;
    }
    tavi::WaveFormatCopy copy;
    tavi::CopyWaveFormat(format, formatBytes, &copy);
    if (tavi::TakesSamplesAsTheyAre(copy)) return 0;
    tavi::DecodedPcm pcm;
    if (tavi::DecodeToPcm(copy, samples, sampleBytes, &pcm) == nullptr) {
        // The block holds whole frames of the suggested PCM, every byte of it written.
        if (pcm.format.nBlockAlign == 0 || pcm.bytes % pcm.format.nBlockAlign != 0) std::abort();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < pcm.bytes; ++i) sum = static_cast<uint8_t>(sum + pcm.block[i]);
        std::free(pcm.block);
    }
    return 0;
}
