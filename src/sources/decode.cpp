// Compressed sources decoded to PCM through the platform's codec manager, in a loop until the
// source is used up: the manager's size estimate is only an estimate.
#include "sources/decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi {

namespace {

// Source bytes per conversion.
constexpr size_t kChunkBytes = size_t{64} * 1024;
// What an MP3 record that gives no byte rate is taken to have when no frame header tells.
constexpr DWORD kFallbackMp3ByteRate = 16000;
// Room for one conversion's PCM: whatever a codec's frame gives, and never a size taken from a
// record, whose byte rate may lie.
constexpr uint64_t kConversionRoom = uint64_t{1} << 20;

}  // namespace

namespace {

// An MPEG audio frame header: its layer, bit rate, sample rate, and so its length and samples.
struct MpegHeader {
    unsigned layer;  // 1, 2 or 3
    unsigned kbps;
    uint32_t rate;
    uint32_t bytes;    // of the whole frame, padding included
    uint32_t samples;  // per channel
};

// The header at `at` (4 bytes there), or false where none is: free format (no bit rate) and
// reserved fields are none.
bool ReadMpegHeader(const uint8_t* at, MpegHeader* out) {
    static const uint16_t kKbps[2][3][16] = {
        // MPEG-1: layers I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        // MPEG-2 and 2.5: layer I, then II and III alike
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    if (at[0] != 0xFF || (at[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (at[1] >> 3) & 3u;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layerBits = (at[1] >> 1) & 3u;
    const unsigned rateIndex = at[2] >> 4;
    const unsigned frequencyIndex = (at[2] >> 2) & 3u;
    if (version == 1 || layerBits == 0 || frequencyIndex == 3) return false;
    const unsigned layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const unsigned kbps = kKbps[mpeg1 ? 0 : 1][layer - 1][rateIndex];
    if (kbps == 0) return false;
    // MPEG-2 halves the rate and layer III's samples; MPEG-2.5 halves the rate again.
    const uint32_t rate = kRates[frequencyIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const unsigned padding = (at[2] >> 1) & 1u;
    out->layer = layer;
    out->kbps = kbps;
    out->rate = rate;
    if (layer == 1) {
        out->samples = 384;
        out->bytes = (12000u * kbps / rate + padding) * 4u;
    } else {
        out->samples = layer == 3 && !mpeg1 ? 576 : 1152;
        out->bytes = out->samples * 125u * kbps / rate + padding;
    }
    return true;
}

}  // namespace

DWORD Mp3FrameByteRate(const uint8_t* data, size_t bytes) {
    const size_t scan = bytes < kChunkBytes ? bytes : kChunkBytes;
    MpegHeader header;
    for (size_t i = 0; i + 4 <= scan; ++i) {
        if (ReadMpegHeader(data + i, &header) && header.layer == 3) return header.kbps * 125u;
    }
    return 0;
}

uint64_t Mp3FramesBytes(const uint8_t* data, size_t bytes, uint64_t frames) {
    MpegHeader header;
    for (size_t i = 0; i + 4 <= bytes; ++i) {
        if (!ReadMpegHeader(data + i, &header) || header.layer != 3) continue;
        // Padding aside: MPEG-1 frames hold 144000 * kbps / rate bytes, the others half.
        return frames * header.samples * 125u * header.kbps / header.rate;
    }
    return 0;
}

namespace {

// The sample frames of an MPEG audio stream by a walk of its frame headers: a header counts
// where the next one follows it (or the stream ends), so that a sync pattern inside a tag or
// junk does not. 0 when there is none.
uint64_t MpegStreamFrames(const uint8_t* data, size_t bytes) {
    uint64_t frames = 0;
    MpegHeader header;
    MpegHeader next;
    size_t i = Id3TagBytes(data, bytes);
    bool first = true;
    while (i + 4 <= bytes) {
        if (ReadMpegHeader(data + i, &header) && header.bytes >= 4 &&
            (i + header.bytes + 4 > bytes || ReadMpegHeader(data + i + header.bytes, &next))) {
            if (!first || !IsMp3HeaderFrame(data + i, bytes - i)) frames += header.samples;
            first = false;
            i += header.bytes;
        } else {
            ++i;
        }
    }
    return frames;
}

// The sample frames of an AC-3 stream by a walk of its sync frames (1536 samples each); 0 when
// there is none, or for E-AC-3, whose frames say their size otherwise.
uint64_t Ac3StreamFrames(const uint8_t* data, size_t bytes) {
    static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
    static const uint32_t kRates[3] = {48000, 44100, 32000};
    uint64_t frames = 0;
    size_t i = 0;
    while (i + 6 <= bytes) {
        const unsigned code = data[i + 4] & 0x3Fu;
        const unsigned rateCode = data[i + 4] >> 6;
        if (data[i] != 0x0B || data[i + 1] != 0x77 || code >= 38 || rateCode == 3 ||
            (data[i + 5] >> 3) > 10) {
            ++i;
            continue;
        }
        // Words of 16 bits: the bit rate's bytes over 1536 samples, 44.1 kHz's odd codes a word
        // more.
        const uint32_t rate = kRates[rateCode];
        uint32_t words = kKbps[code / 2] * 1536000u / (16u * rate);
        if (rate == 44100) words += code & 1u;
        frames += 1536;
        i += size_t{2} * words;
    }
    return frames;
}

uint16_t SamplesPerBlock(const WaveFormatCopy& record) {
    return record.format.cbSize >= 2 ? GetLe16(record.bytes + sizeof(WAVEFORMATEX)) : 0;
}

}  // namespace

uint64_t StreamFrames(const WaveFormatCopy& record, const uint8_t* data, size_t bytes) {
    const WAVEFORMATEX& f = record.format;
    if (data == nullptr || f.nChannels == 0) return 0;
    switch (f.wFormatTag) {
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            return bytes / f.nChannels;
        case WAVE_FORMAT_ADPCM:
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_GSM610:
            return f.nBlockAlign != 0 ? uint64_t{bytes / f.nBlockAlign} * SamplesPerBlock(record)
                                      : 0;
        case WAVE_FORMAT_MPEG:
        case WAVE_FORMAT_MPEGLAYER3:
            return MpegStreamFrames(data, bytes);
        case 0x2000:
            return Ac3StreamFrames(data, bytes);
        default:
            return 0;
    }
}

uint64_t MostDecodedBytes(const WaveFormatCopy& record, size_t bytes) {
    const WAVEFORMATEX& f = record.format;
    const uint64_t channels = f.nChannels != 0 ? f.nChannels : 1;
    uint64_t perByte = 0;  // PCM bytes that a source byte decodes to at most
    switch (f.wFormatTag) {
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            perByte = 2;
            break;
        case WAVE_FORMAT_ADPCM:
        case WAVE_FORMAT_IMA_ADPCM: {
            // Each code of wBitsPerSample bits is a sample; a block's header gives a few more.
            const uint64_t bits = f.wBitsPerSample >= 2 ? f.wBitsPerSample : 2;
            perByte = uint64_t{32} / bits;
            const uint64_t block = f.nBlockAlign;
            if (block != 0) {
                const uint64_t fromBlock =
                    (uint64_t{SamplesPerBlock(record)} * 2 * channels + block - 1) / block;
                if (fromBlock > perByte) perByte = fromBlock;
            }
            break;
        }
        case WAVE_FORMAT_GSM610:
            // 320 samples from 65 bytes.
            perByte = 10 * channels;
            break;
        default:
            // MPEG audio at its lowest rates gives 48 bytes of PCM a byte per channel, AC-3 and
            // DTS fewer: 64 covers them, and free formats.
            perByte = 64 * channels;
            break;
    }
    // Slack for a codec's last frame and its flush.
    return uint64_t{bytes} * perByte + kConversionRoom;
}

namespace {

enum class Ending { kUsedUp, kStopped, kNoMemory, kTooLong, kBounded };

// The largest PCM that the platform makes a buffer of: DirectSound's own limit on Windows, the
// stand-in's (all that the library's signed 32-bit sizes hold) elsewhere.
#if defined(TAVI_BUFFER_BYTES_MAX)
constexpr uint64_t kMostBufferBytes = TAVI_BUFFER_BYTES_MAX;
#else
constexpr uint64_t kMostBufferBytes = DSBSIZE_MAX;
#endif
// The growing block of decoded PCM, which the codec manager writes into. It grows with what
// decodes, by a quarter at a time: a large block is a mapping of its own that the heap moves
// without copying, and its pages are only made where PCM is written.
struct PcmBlock {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;

    // Room for `count` more bytes; false when memory runs out.
    bool Reserve(uint64_t count, Ending* ending) {
        if (size + count <= capacity) return true;
        uint64_t want = capacity + capacity / 4;
        if (want < size + count) want = size + count;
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

// Where the decoded PCM goes: first the buffer's own bytes where their size was counted
// beforehand (`front`), then a block that grows with what decodes.
struct PcmSink {
    uint8_t* front = nullptr;
    uint64_t frontBytes = 0;
    uint64_t frontUsed = 0;
    PcmBlock rest;
    // A conversion's room where it would straddle the front's end.
    uint8_t* scratch = nullptr;

    uint64_t Size() const { return frontUsed + rest.size; }

    // Where a conversion of up to `room` bytes writes; null when memory runs out.
    uint8_t* Place(uint64_t room, Ending* ending) {
        const uint64_t frontLeft = frontBytes - frontUsed;
        if (frontLeft >= room) return front + frontUsed;
        if (frontLeft > 0) {
            if (scratch == nullptr) scratch = static_cast<uint8_t*>(std::malloc(room));
            if (scratch == nullptr) *ending = Ending::kNoMemory;
            return scratch;
        }
        if (!rest.Reserve(room, ending)) return nullptr;
        return rest.bytes + rest.size;
    }

    // Takes the `bytes` that a conversion wrote at `at` (from Place); false when memory runs
    // out.
    bool Wrote(const uint8_t* at, uint64_t bytes, Ending* ending) {
        if (at != scratch) {
            if (frontUsed < frontBytes) {
                frontUsed += bytes;
            } else {
                rest.size += bytes;
            }
            return true;
        }
        uint64_t toFront = frontBytes - frontUsed;
        if (toFront > bytes) toFront = bytes;
        std::memcpy(front + frontUsed, at, static_cast<size_t>(toFront));
        frontUsed += toFront;
        const uint64_t left = bytes - toFront;
        if (left == 0) return true;
        if (!rest.Reserve(left, ending)) return false;
        std::memcpy(rest.bytes + rest.size, at + toFront, static_cast<size_t>(left));
        rest.size += left;
        return true;
    }

    void FreeRest() {
        std::free(rest.bytes);
        rest = PcmBlock();
        std::free(scratch);
        scratch = nullptr;
    }
};

// Converts the whole source through an open stream into `pcm` until the codec is drained: every
// byte given and a last conversion that gives nothing more. Stops at `most` bytes of PCM:
// kTooLong where that is the buffer's limit, kBounded where it is what the source can hold.
Ending ConvertAll(HACMSTREAM stream, const uint8_t* data, size_t dataBytes, uint32_t frameBytes,
                  uint32_t sourceBlock, uint64_t most, bool mostIsBuffer, PcmSink* pcm) {
    size_t chunk = dataBytes < kChunkBytes ? dataBytes : kChunkBytes;
    // Whole blocks per conversion where the source has them.
    if (sourceBlock > 1 && chunk > sourceBlock && chunk < dataBytes) chunk -= chunk % sourceBlock;
    if (sourceBlock > chunk && sourceBlock <= dataBytes) chunk = sourceBlock;
    const uint64_t roomBytes = kConversionRoom - kConversionRoom % frameBytes;
    most -= most % frameBytes;

    uint8_t* staging = static_cast<uint8_t*>(std::malloc(chunk));
    if (staging == nullptr) return Ending::kNoMemory;
    Ending ending = Ending::kUsedUp;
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

        // At the limit, a conversion into a few frames of room of its own tells whether the
        // codec still gives more than may be kept.
        const uint64_t left = most - pcm->Size();
        const bool probe = left == 0;
        uint8_t probeRoom[256];
        const uint64_t room = probe ? sizeof(probeRoom) - sizeof(probeRoom) % frameBytes
                              : left < roomBytes ? left
                                                 : roomBytes;
        uint8_t* at = probe ? probeRoom : pcm->Place(roomBytes, &ending);
        if (at == nullptr) break;
        // Prepared for this conversion's place, which may have moved.
        ACMSTREAMHEADER header;
        std::memset(&header, 0, sizeof(header));
        header.cbStruct = sizeof(header);
        header.pbSrc = staging;
        header.cbSrcLength = static_cast<DWORD>(staged);
        header.pbDst = at;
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
        if (probe) {
            if (used != 0 || produced != 0)
                ending = mostIsBuffer ? Ending::kTooLong : Ending::kBounded;
            break;
        }
        if (!pcm->Wrote(at, produced, &ending)) break;
        std::memmove(staging, staging + used, staged - used);
        staged -= used;
        // A conversion that takes nothing and gives nothing: at the end the codec is drained
        // (a tail too short for a block is no sound); before it, the codec takes no more.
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

namespace {

// Says why this thread's decode ended short, where the platform keeps such a text.
void SetStop(const char* format, double first, double second) {
    char* text = platform::DecodeStopText();
    if (text != nullptr) std::snprintf(text, platform::kDecodeStopBytes, format, first, second);
}

// An open decode: the record the codec manager takes, the PCM it gives and the stream.
struct Decoder {
    WaveFormatCopy record;
    WAVEFORMATEX pcm;
    HACMSTREAM stream = nullptr;
    const uint8_t* data = nullptr;
    size_t bytes = 0;

    ~Decoder() {
        if (stream != nullptr) acmStreamClose(stream, 0);
    }

    bool Open(const WaveFormatCopy& source, const uint8_t* sourceData, size_t sourceBytes) {
        if (char* text = platform::DecodeStopText()) text[0] = '\0';
        data = sourceData;
        bytes = sourceBytes;
        if (sourceData == nullptr || sourceBytes == 0) return false;
        RecordForCodec(source, &record);
        WAVEFORMATEX* format = &record.format;
        // A codec that divides by the byte rate must be given one.
        if (format->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && format->nAvgBytesPerSec == 0) {
            DWORD rate = Mp3FrameByteRate(sourceData, sourceBytes);
            format->nAvgBytesPerSec = rate != 0 ? rate : kFallbackMp3ByteRate;
        }
        std::memset(&pcm, 0, sizeof(pcm));
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        if (acmFormatSuggest(nullptr, format, &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG) !=
                0 ||
            pcm.wFormatTag != WAVE_FORMAT_PCM || pcm.nBlockAlign == 0 || pcm.nChannels == 0) {
            return false;
        }
        pcm.cbSize = 0;
        return acmStreamOpen(&stream, nullptr, format, &pcm, nullptr, 0, 0,
                             ACM_STREAMOPENF_NONREALTIME) == 0 &&
               stream != nullptr;
    }

    // Decodes into `sink` within `mostBuffer` bytes, and says how it ended: null with the PCM
    // in the sink, else the message (the sink's block is the caller's to free either way).
    // What the source can hold bounds the decode, and so does the largest buffer. A sound that
    // would pass the buffer's limit gives null, as a PCM file that large does: a prefix would be
    // a wave that silently ends before the file does, which is what a host can least detect.
    Status Run(uint64_t mostBuffer, PcmSink* sink) {
        uint64_t most = MostDecodedBytes(record, bytes);
        const bool mostIsBuffer = most >= mostBuffer;
        if (mostIsBuffer) most = mostBuffer;
        const Ending ending = ConvertAll(stream, data, bytes, pcm.nBlockAlign,
                                         record.format.nBlockAlign, most, mostIsBuffer, sink);
        acmStreamClose(stream, 0);
        stream = nullptr;
        const double rate = pcm.nSamplesPerSec;
        const uint64_t decoded = sink->Size() / pcm.nBlockAlign;
        if (ending == Ending::kNoMemory) return status::kNoMemory;
        if (ending == Ending::kTooLong) {
            SetStop("the decoded sound passes the largest buffer (%.0f bytes) after %.3f s",
                    static_cast<double>(mostBuffer), static_cast<double>(decoded) / rate);
            return status::kInvalidParam;
        }
        if (decoded == 0) return status::kNoSound;
        // A decode that ends far short of the frames that the stream holds: more than 1 % and
        // 50 ms.
        const uint64_t expected = StreamFrames(record, data, bytes);
        uint64_t slack = expected / 100;
        if (slack < pcm.nSamplesPerSec / 20) slack = pcm.nSamplesPerSec / 20;
        if (ending == Ending::kBounded) {
            SetStop("the decode passes what its %.0f bytes can hold, and stops at %.3f s",
                    static_cast<double>(bytes), static_cast<double>(decoded) / rate);
        } else if (decoded + slack < expected) {
            SetStop("the decode ended at %.3f s of the %.3f s that the stream's frames hold",
                    static_cast<double>(decoded) / rate, static_cast<double>(expected) / rate);
        }
        return nullptr;
    }
};

// The PCM bytes that the codec manager is expected to give for the source, counted from its
// blocks or frames beforehand, or 0 where they cannot be. Block codecs' last, shorter block
// counts as libavcodec decodes it; MPEG audio leaves out an ID3v2 tag and the encoder's header
// frame, which the codec manager steps over.
uint64_t ExpectedPcmBytes(const Decoder& d) {
    const WAVEFORMATEX& f = d.record.format;
    const uint64_t channels = f.nChannels;
    uint64_t frames = 0;
    switch (f.wFormatTag) {
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_GSM610:
            frames = StreamFrames(d.record, d.data, d.bytes);
            break;
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_ADPCM: {
            if (f.nBlockAlign == 0 || f.wBitsPerSample != 4) return 0;
            frames = StreamFrames(d.record, d.data, d.bytes);
            const uint64_t tail = d.bytes % f.nBlockAlign;
            if (f.wFormatTag == WAVE_FORMAT_IMA_ADPCM && tail >= 4 * channels) {
                frames += 1 + (tail - 4 * channels) / (4 * channels) * 8;
            } else if (f.wFormatTag == WAVE_FORMAT_ADPCM && tail >= 7 * channels) {
                frames += (tail - 6 * channels) * 2 / channels;
            }
            break;
        }
        case WAVE_FORMAT_MPEG:
        case WAVE_FORMAT_MPEGLAYER3:
            frames = MpegStreamFrames(d.data, d.bytes);
            break;
        case 0x2000:
            frames = StreamFrames(d.record, d.data, d.bytes);
            break;
        default:
            return 0;
    }
    return frames * d.pcm.nBlockAlign;
}

// Bytes moved from a decoded block into the buffer at a time: the block shrinks behind each
// piece, so the PCM is held about once while it moves where the buffer's pages come as written.
constexpr uint64_t kHandOverBytes = uint64_t{8} << 20;

// Copies `bytes` from `block` to `to` from the end, giving back each piece of the block once it
// is copied. Frees the block.
void MoveOut(uint8_t* block, uint64_t bytes, uint8_t* to) {
    uint64_t left = bytes;
    while (left > 0) {
        const uint64_t piece = left < kHandOverBytes ? left : kHandOverBytes;
        left -= piece;
        std::memcpy(to + left, block + left, static_cast<size_t>(piece));
        if (left == 0) break;
        void* shrunk = std::realloc(block, static_cast<size_t>(left));
        if (shrunk != nullptr) block = static_cast<uint8_t*>(shrunk);
    }
    std::free(block);
}

// The wave's buffer of `bytes` in `format`, locked whole: its bytes in *at. A message with no
// buffer left when it cannot be had.
Status CreateLockedBuffer(OutputDevice* device, WaveObject* wave, const WAVEFORMATEX* format,
                          uint64_t bytes, uint8_t** at) {
    Status message = CreateEmptyBuffer(device, wave, format, static_cast<uint32_t>(bytes));
    if (message != nullptr) return message;
    IDirectSoundBuffer* buffer = StateOf(wave)->buffer;
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    message = MessageForResult(
        buffer->Lock(0, static_cast<DWORD>(bytes), &region1, &bytes1, &region2, &bytes2, 0));
    // A whole fresh buffer locks as one region.
    if (message == nullptr && (bytes1 != bytes || region2 != nullptr)) {
        buffer->Unlock(region1, bytes1, region2, bytes2);
        message = status::kNullPointer;
    }
    if (message != nullptr) {
        buffer->Release();
        StateOf(wave)->buffer = nullptr;
        return message;
    }
    *at = static_cast<uint8_t*>(region1);
    return nullptr;
}

// Unlocks a buffer that CreateLockedBuffer locked; releases it when `keep` is false or the
// unlock fails.
Status UnlockBuffer(WaveObject* wave, uint8_t* at, uint64_t bytes, bool keep) {
    IDirectSoundBuffer*& buffer = StateOf(wave)->buffer;
    Status message = MessageForResult(buffer->Unlock(at, static_cast<DWORD>(bytes), nullptr, 0));
    if (!keep || message != nullptr) {
        buffer->Release();
        buffer = nullptr;
    }
    return message;
}

}  // namespace

const char* DecodeStop() {
    const char* text = platform::DecodeStopText();
    return text != nullptr ? text : "";
}

Status DecodeToPcmWithin(const WaveFormatCopy& source, const uint8_t* sourceData,
                         size_t sourceBytes, uint64_t mostBufferBytes, DecodedPcm* out) {
    std::memset(out, 0, sizeof(*out));
    Decoder decoder;
    if (!decoder.Open(source, sourceData, sourceBytes)) return status::kNoSound;
    PcmSink sink;
    Status message = decoder.Run(mostBufferBytes, &sink);
    PcmBlock& block = sink.rest;
    if (message != nullptr) {
        sink.FreeRest();
        return message;
    }
    std::free(sink.scratch);
    // Growth leaves room at the end: give back what the PCM does not use.
    if (block.size < block.capacity) {
        void* fitted = std::realloc(block.bytes, static_cast<size_t>(block.size));
        if (fitted != nullptr) block.bytes = static_cast<uint8_t*>(fitted);
    }
    out->format = decoder.pcm;
    out->block = block.bytes;
    out->bytes = static_cast<uint32_t>(block.size);
    return nullptr;
}

Status DecodeToPcm(const WaveFormatCopy& source, const uint8_t* sourceData, size_t sourceBytes,
                   DecodedPcm* out) {
    return DecodeToPcmWithin(source, sourceData, sourceBytes, kMostBufferBytes, out);
}

Status CreateBufferFromSource(OutputDevice* device, WaveObject* wave, const WaveFormatCopy& format,
                              const uint8_t* data, size_t dataBytes) {
    if (TakesSamplesAsTheyAre(format)) {
        const uint32_t bytes =
            dataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes);
        return CreateFilledBuffer(device, wave, &format.format, bytes, data);
    }
    Decoder decoder;
    if (!decoder.Open(format, data, dataBytes)) return status::kNoSound;
    // Decoded straight into the buffer where its size is counted beforehand, so that the PCM
    // is held once; anything else, or more, into a block that follows.
    PcmSink sink;
    const uint64_t expected = ExpectedPcmBytes(decoder);
    if (expected > kMostBufferBytes) {
        // Its own frames say that the sound passes the largest buffer: no decode tells more.
        SetStop("the stream's frames hold %.0f bytes of PCM, more than the largest buffer (%.0f)",
                static_cast<double>(expected), static_cast<double>(kMostBufferBytes));
        return status::kInvalidParam;
    }
    if (expected != 0) {
        // A buffer that cannot be made now would not be made after the decode either.
        Status made = CreateLockedBuffer(device, wave, &decoder.pcm, expected, &sink.front);
        if (made != nullptr) return made;
        sink.frontBytes = expected;
    }
    Status message = decoder.Run(kMostBufferBytes, &sink);
    const uint64_t size = sink.Size();
    // The buffer decoded into, where it is not the wave's.
    IDirectSoundBuffer* counted = nullptr;
    if (sink.front != nullptr) {
        if (message == nullptr && size == expected) {
            sink.FreeRest();
            return UnlockBuffer(wave, sink.front, expected, true);
        }
        counted = StateOf(wave)->buffer;
        StateOf(wave)->buffer = nullptr;
    }
    if (message == nullptr) {
        // The count was not what decoded: the PCM moves into a buffer of its own size.
        uint8_t* to = nullptr;
        message = CreateLockedBuffer(device, wave, &decoder.pcm, size, &to);
        if (message == nullptr) {
            if (sink.frontUsed != 0)
                std::memcpy(to, sink.front, static_cast<size_t>(sink.frontUsed));
            MoveOut(sink.rest.bytes, sink.rest.size, to + sink.frontUsed);
            sink.rest = PcmBlock();
            message = UnlockBuffer(wave, to, size, true);
        }
    }
    if (counted != nullptr) {
        counted->Unlock(sink.front, static_cast<DWORD>(expected), nullptr, 0);
        counted->Release();
    }
    sink.FreeRest();
    return message;
}

}  // namespace tavi
