// Compressed sources decoded to PCM through the platform's codec manager, in a loop until the
// source is used up: the manager's size estimate is only an estimate.
#include "sources/decode.h"

#include <cstdlib>
#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi {

namespace {

// Source bytes per conversion.
constexpr size_t kChunkBytes = size_t{64} * 1024;
// The library's sizes are signed 32-bit.
constexpr uint64_t kMostPcmBytes = 0x7FFFFFFFu;
// What an MP3 record that gives no byte rate is taken to have when no frame header tells.
constexpr DWORD kFallbackMp3ByteRate = 16000;

}  // namespace

DWORD Mp3FrameByteRate(const uint8_t* data, size_t bytes) {
    static const uint16_t kVersion1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
    static const uint16_t kVersion2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
    const size_t scan = bytes < kChunkBytes ? bytes : kChunkBytes;
    for (size_t i = 0; i + 4 <= scan; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        const unsigned version = (data[i + 1] >> 3) & 3u;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const unsigned layer = (data[i + 1] >> 1) & 3u;    // 1: layer III
        const unsigned rateIndex = data[i + 2] >> 4;
        const unsigned frequencyIndex = (data[i + 2] >> 2) & 3u;
        if (version == 1 || layer != 1 || frequencyIndex == 3) continue;
        const uint16_t kbps = version == 3 ? kVersion1[rateIndex] : kVersion2[rateIndex];
        if (kbps != 0) return static_cast<DWORD>(kbps) * 125u;
    }
    return 0;
}

uint64_t Mp3FramesBytes(const uint8_t* data, size_t bytes, uint64_t frames) {
    static const uint16_t kVersion1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
    static const uint16_t kVersion2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    for (size_t i = 0; i + 4 <= bytes; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        const unsigned version = (data[i + 1] >> 3) & 3u;
        const unsigned layer = (data[i + 1] >> 1) & 3u;
        const unsigned rateIndex = data[i + 2] >> 4;
        const unsigned frequencyIndex = (data[i + 2] >> 2) & 3u;
        if (version == 1 || layer != 1 || frequencyIndex == 3) continue;
        const uint16_t kbps = version == 3 ? kVersion1[rateIndex] : kVersion2[rateIndex];
        if (kbps == 0) continue;
        // MPEG-2 halves the rate and the samples of a frame; MPEG-2.5 halves the rate again.
        const uint32_t rate = kRates[frequencyIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        const uint64_t perFrame = version == 3 ? 144000u : 72000u;
        return frames * perFrame * kbps / rate;
    }
    return 0;
}

namespace {

enum class Ending { kUsedUp, kStopped, kNoMemory, kTooLong };

// The growing block of decoded PCM, which the codec manager writes into.
struct PcmBlock {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

    // Room for `count` more bytes, or less near the largest block; false when none is had.
    bool Reserve(uint64_t count, Ending* ending) {
        if (size + count <= capacity) return true;
        uint64_t want = capacity + capacity / 2;
        if (want < size + count) want = size + count;
        if (want > kMostPcmBytes) want = kMostPcmBytes;
        if (want <= size) {
            *ending = Ending::kTooLong;
            return false;
        }
        void* grown = bytes == nullptr ? std::malloc(static_cast<size_t>(want))
                                       : std::realloc(bytes, static_cast<size_t>(want));
        if (grown == nullptr) {
            *ending = Ending::kNoMemory;
            return false;
        }
        bytes = static_cast<uint8_t*>(grown);
        capacity = want;
        return true;
    }
};

// Converts the whole source through an open stream into `pcm`, each conversion written straight
// into the block.
Ending ConvertAll(HACMSTREAM stream, const uint8_t* data, size_t dataBytes, uint32_t frameBytes,
                  uint32_t sourceBlock, PcmBlock* pcm) {
    size_t chunk = dataBytes < kChunkBytes ? dataBytes : kChunkBytes;
    // Whole blocks per conversion where the source has them.
    if (sourceBlock > 1 && chunk > sourceBlock && chunk < dataBytes) chunk -= chunk % sourceBlock;
    if (sourceBlock > chunk && sourceBlock <= dataBytes) chunk = sourceBlock;

    DWORD outputBytes = 0;
    if (acmStreamSize(stream, static_cast<DWORD>(chunk), &outputBytes, ACM_STREAMSIZEF_SOURCE) !=
            0 ||
        outputBytes == 0) {
        return Ending::kStopped;
    }
    // At least a few frames of room, always whole frames.
    if (outputBytes < 16u * frameBytes) outputBytes = 16u * frameBytes;
    outputBytes -= outputBytes % frameBytes;

    // A first guess for the whole block, which the loop corrects.
    DWORD wholeGuess = 0;
    const DWORD sourceGuess = dataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(dataBytes);
    Ending ending = Ending::kUsedUp;
    if (acmStreamSize(stream, sourceGuess, &wholeGuess, ACM_STREAMSIZEF_SOURCE) == 0 &&
        !pcm->Reserve(wholeGuess, &ending) && ending == Ending::kNoMemory) {
        return ending;
    }
    ending = Ending::kUsedUp;

    uint8_t* staging = static_cast<uint8_t*>(std::malloc(chunk));
    if (staging == nullptr) return Ending::kNoMemory;
    size_t offset = 0;
    size_t staged = 0;
    bool first = true;
    for (;;) {
        size_t more = chunk - staged;
        if (more > dataBytes - offset) more = dataBytes - offset;
        std::memcpy(staging + staged, data + offset, more);
        staged += more;
        offset += more;
        const bool last = offset == dataBytes;

        if (!pcm->Reserve(outputBytes, &ending)) break;
        uint64_t room = pcm->capacity - pcm->size;
        if (room > outputBytes) room = outputBytes;
        room -= room % frameBytes;
        if (room == 0) {
            ending = Ending::kTooLong;
            break;
        }
        // Prepared for this conversion's place in the block, which may have moved.
        ACMSTREAMHEADER header;
        std::memset(&header, 0, sizeof(header));
        header.cbStruct = sizeof(header);
        header.pbSrc = staging;
        header.cbSrcLength = static_cast<DWORD>(staged);
        header.pbDst = pcm->bytes + pcm->size;
        header.cbDstLength = static_cast<DWORD>(room);
        if (acmStreamPrepareHeader(stream, &header, 0) != 0) {
            ending = Ending::kStopped;
            break;
        }
        DWORD flags = last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
        if (first) flags |= ACM_STREAMCONVERTF_START;
        first = false;
        const MMRESULT converted = acmStreamConvert(stream, &header, flags);
        // Never more than was given, whatever the codec reports.
        const size_t used = header.cbSrcLengthUsed < staged ? header.cbSrcLengthUsed : staged;
        DWORD produced =
            header.cbDstLengthUsed < room ? header.cbDstLengthUsed : static_cast<DWORD>(room);
        produced -= produced % frameBytes;
        header.cbSrcLength = static_cast<DWORD>(staged);
        header.cbDstLength = static_cast<DWORD>(room);
        acmStreamUnprepareHeader(stream, &header, 0);
        if (converted != 0) {
            // A decode error: what came before it stays.
            ending = Ending::kStopped;
            break;
        }
        pcm->size += produced;
        std::memmove(staging, staging + used, staged - used);
        staged -= used;
        // No progress: the source is used up (or the codec takes no more of it).
        if (used == 0 && produced == 0) {
            if (!last) ending = Ending::kStopped;
            break;
        }
    }
    std::free(staging);
    return ending;
}

}  // namespace

namespace {

// What an extensible record adds to WAVEFORMATEX: valid bits, channel mask, SubFormat.
constexpr WORD kExtensibleExtra = 22;

// Whether an extensible record's SubFormat is a WAVE format tag in the KSDATAFORMAT GUID family
// (the tag in its first two bytes), and not PCM or float.
bool IsEncodedSubFormat(const WaveFormatCopy& copy) {
    if (copy.format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || copy.format.cbSize < kExtensibleExtra)
        return false;
    const uint8_t* sub = copy.bytes + kSubFormatOffset;
    if (std::memcmp(sub + 4, kSubFormatPcm + 4, kSubFormatBytes - 4) != 0 || sub[2] != 0 ||
        sub[3] != 0)
        return false;
    const uint16_t tag = GetLe16(sub);
    return tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT && tag != 0 &&
           tag != WAVE_FORMAT_EXTENSIBLE;
}

}  // namespace

bool TakesSamplesAsTheyAre(const WaveFormatCopy& copy) {
    const WORD tag = copy.format.wFormatTag;
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) return true;
    return tag == WAVE_FORMAT_EXTENSIBLE && !IsEncodedSubFormat(copy);
}

void RecordForCodec(const WaveFormatCopy& source, WaveFormatCopy* out) {
    *out = source;
    if (!IsEncodedSubFormat(source)) return;
    const WORD codecBytes = static_cast<WORD>(source.format.cbSize - kExtensibleExtra);
    out->format.wFormatTag = GetLe16(source.bytes + kSubFormatOffset);
    out->format.cbSize = codecBytes;
    std::memmove(out->bytes + sizeof(WAVEFORMATEX),
                 source.bytes + sizeof(WAVEFORMATEX) + kExtensibleExtra, codecBytes);
}

Status DecodeToPcm(const WaveFormatCopy& source, const uint8_t* sourceData, size_t sourceBytes,
                   DecodedPcm* out) {
    std::memset(out, 0, sizeof(*out));
    if (sourceData == nullptr || sourceBytes == 0) return status::kNoSound;

    WaveFormatCopy record;
    RecordForCodec(source, &record);
    WAVEFORMATEX* format = &record.format;
    // A codec that divides by the byte rate must be given one.
    if (format->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && format->nAvgBytesPerSec == 0) {
        DWORD rate = Mp3FrameByteRate(sourceData, sourceBytes);
        format->nAvgBytesPerSec = rate != 0 ? rate : kFallbackMp3ByteRate;
    }

    WAVEFORMATEX pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, format, &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
        pcm.wFormatTag != WAVE_FORMAT_PCM || pcm.nBlockAlign == 0 || pcm.nChannels == 0) {
        return status::kNoSound;
    }
    pcm.cbSize = 0;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, format, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
            0 ||
        stream == nullptr) {
        return status::kNoSound;
    }
    PcmBlock block;
    Ending ending =
        ConvertAll(stream, sourceData, sourceBytes, pcm.nBlockAlign, format->nBlockAlign, &block);
    acmStreamClose(stream, 0);

    if (ending == Ending::kNoMemory || ending == Ending::kTooLong || block.size == 0) {
        std::free(block.bytes);
        if (ending == Ending::kNoMemory) return status::kNoMemory;
        if (ending == Ending::kTooLong) return status::kInvalidParam;
        return status::kNoSound;
    }
    // The guess may have been generous: give back what the PCM does not use.
    if (block.size < block.capacity) {
        void* fitted = std::realloc(block.bytes, static_cast<size_t>(block.size));
        if (fitted != nullptr) block.bytes = static_cast<uint8_t*>(fitted);
    }
    out->format = pcm;
    out->block = block.bytes;
    out->bytes = static_cast<uint32_t>(block.size);
    return nullptr;
}

Status CreateBufferFromSource(OutputDevice* device, WaveObject* wave, const WaveFormatCopy& format,
                              const uint8_t* data, size_t dataBytes) {
    if (TakesSamplesAsTheyAre(format)) {
        const uint32_t bytes =
            dataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes);
        return CreateFilledBuffer(device, wave, &format.format, bytes, data);
    }
    DecodedPcm pcm;
    Status message = DecodeToPcm(format, data, dataBytes, &pcm);
    if (message != nullptr) return message;
    message = CreateFilledBuffer(device, wave, &pcm.format, pcm.bytes, pcm.block);
    std::free(pcm.block);
    return message;
}

}  // namespace tavi
