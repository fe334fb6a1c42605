// What a sound file holds, from its header, and why the library would refuse it. The rules are
// the library's (its RIFF walk, its AVI reader, its format rules, its buffer limits); this file
// only names what it finds.
#include "describe/describe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/riff_bytes.h"
#include "sources/decode.h"
#include "sources/riff_wave.h"
#include "tool/tool_access.h"

namespace tavi::describe {
namespace {

struct Encoding {
    uint16_t tag;
    const char* name;
};
const Encoding kEncodings[] = {
    {WAVE_FORMAT_PCM, "PCM"}, {WAVE_FORMAT_IEEE_FLOAT, "float"},
    {0x0002, "MS ADPCM"},     {0x0006, "A-law"},
    {0x0007, "\xC2\xB5-law"}, {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},     {0x0050, "MPEG audio"},
    {0x0055, "MP3"},          {0x00FF, "AAC"},
    {0x1610, "AAC"},          {0x2000, "AC-3"},
    {0xF1AC, "FLAC"},         {0x0020, "Yamaha ADPCM"},
    {0x028F, "G.722"},        {0x0045, "G.726"},
    {0x0160, "WMA"},          {0x0161, "WMA"},
    {0x0162, "WMA Pro"},      {0x0163, "WMA Lossless"},
    {0x2001, "DTS"},
};

constexpr uint16_t kMp3Tag = 0x0055;
constexpr uint16_t kMpegTag = 0x0050;

bool IsMpegAudio(uint16_t tag) {
    return tag == kMp3Tag || tag == kMpegTag;
}

// Codecs whose every sample takes the record's wBitsPerSample bits, whatever their blocks: the
// frames follow from the bytes.
bool FixedWidth(uint16_t tag) {
    return tag == 0x0006 || tag == 0x0007 || tag == 0x0020 || tag == 0x0045 || tag == 0x028F;
}

// How much of a compressed stream the trial decode is given: enough for a few seconds past an
// ID3 tag, little enough to cost milliseconds.
constexpr size_t kTrialBytes = size_t{256} * 1024;

// Why the library makes no wave of the format record of `bytes` bytes, or "" when it does:
// the output's own verdict for PCM and float; for any other record, the codec manager's answer
// and then the output's verdict on the PCM that it decodes to. Fills d->wave when it would.
std::string FormatProblem(const uint8_t* record, uint32_t bytes, Description* d) {
    if (bytes < 16) return "its format record holds " + std::to_string(bytes) + " bytes, not 16";
    using Problem = tavi::tool::FormatProblem;
    if (!tavi::tool::TakesSamplesAsTheyAre(record, bytes)) {
        WAVEFORMATEX pcm;
        std::string reason;
        if (!tavi::tool::DecodedFormat(record, bytes, &pcm, &reason)) return reason;
        const tavi::tool::FormatVerdict verdict = tavi::tool::CheckFormatRecord(
            reinterpret_cast<const uint8_t*>(&pcm), static_cast<uint32_t>(sizeof(pcm)));
        if (verdict.problem != Problem::kNone)
            return std::string("the output refuses the PCM it decodes to: ") + verdict.phrase;
        d->decoded = true;
        d->wave.known = true;
        d->wave.tag = pcm.wFormatTag;
        d->wave.channels = pcm.nChannels;
        d->wave.rate = pcm.nSamplesPerSec;
        d->wave.bits = pcm.wBitsPerSample;
        return "";
    }
    const tavi::tool::FormatVerdict verdict = tavi::tool::CheckFormatRecord(record, bytes);
    if (verdict.problem == Problem::kNone) {
        d->wave.known = true;
        d->wave.tag =
            d->encodingTag == WAVE_FORMAT_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        d->wave.channels = d->channels;
        d->wave.rate = d->rate;
        d->wave.bits = d->bits;
        return "";
    }
    if (verdict.problem == Problem::kTag) {
        return std::string("its encoding is ") + EncodingName(GetLe16(record)) +
               ", which the output does not take (" + verdict.phrase + ")";
    }
    return std::string("the output refuses its format: ") + verdict.phrase;
}

std::string SizeProblem(unsigned long long bytes) {
    if (bytes == 0) return "it holds no sound (its data is empty)";
    if (bytes < tavi::tool::kBufferBytesMin)
        return "its " + std::to_string(bytes) + " bytes of sound are too few";
    if (bytes > tavi::tool::kBufferBytesMax) {
        return "its " + std::to_string(bytes) + " bytes of sound are more than one buffer holds (" +
               std::to_string(tavi::tool::kBufferBytesMax) + " bytes)";
    }
    return "";
}

// The size rules for the bytes that the buffer would hold: the file's own for PCM and float, the
// estimate of the decoded PCM for a compressed source, where there is one.
std::string WaveSizeProblem(const Description& d) {
    if (!d.decoded || d.bytes == 0) return SizeProblem(d.bytes);
    const uint64_t pcm = d.Frames() * d.wave.channels * (d.wave.bits / 8u);
    // No estimate (an MP3 record without a byte rate over bytes with no frame header): the
    // decode alone can tell.
    if (pcm == 0) return "";
    if (pcm > tavi::tool::kBufferBytesMax) {
        return "its sound decodes to about " + std::to_string(pcm) +
               " bytes of PCM, more than one buffer holds (" +
               std::to_string(tavi::tool::kBufferBytesMax) + " bytes)";
    }
    if (pcm < tavi::tool::kBufferBytesMin)
        return "its sound decodes to about " + std::to_string(pcm) + " bytes of PCM, too few";
    return "";
}

// The codecs whose record gives the frames of each block (wSamplesPerBlock, its extension's
// first word): MS ADPCM, IMA ADPCM and GSM 6.10.
bool BlockCoded(uint16_t tag) {
    return tag == 0x0002 || tag == 0x0011 || tag == 0x0031;
}

// Fills the format fields from a record of `bytes` bytes (at least 14).
void TakeFormat(const uint8_t* record, uint32_t bytes, Description* d) {
    tavi::tool::FormatRecord copy;
    tavi::tool::CopyFormatRecord(record, bytes, &copy);
    const WAVEFORMATEX& f = copy.format;
    d->hasFormat = true;
    d->formatTag = f.wFormatTag;
    d->encodingTag = f.wFormatTag;
    d->channels = f.nChannels;
    d->rate = f.nSamplesPerSec;
    d->byteRate = f.nAvgBytesPerSec;
    d->blockAlign = f.nBlockAlign;
    d->bits = f.wBitsPerSample;
    if (BlockCoded(f.wFormatTag) && f.cbSize >= 2)
        d->samplesPerBlock = GetLe16(copy.bytes + sizeof(WAVEFORMATEX));
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        // After the valid bits: the channel mask, then the SubFormat GUID, whose first word is
        // the tag it stands for.
        d->channelMask = GetLe32(copy.bytes + sizeof(WAVEFORMATEX) + 2);
        d->encodingTag = GetLe16(copy.bytes + sizeof(WAVEFORMATEX) + 6);
    }
}

// The length of an ID3v2 tag at `data` (its header, body and footer), or 0 when none starts
// there.
size_t Id3Bytes(const uint8_t* data, size_t bytes) {
    if (bytes < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
    if (((data[6] | data[7] | data[8] | data[9]) & 0x80) != 0) return 0;
    const size_t body = (static_cast<size_t>(data[6]) << 21) |
                        (static_cast<size_t>(data[7]) << 14) | (static_cast<size_t>(data[8]) << 7) |
                        data[9];
    const size_t footer = (data[5] & 0x10) != 0 ? 10 : 0;
    return 10 + body + footer;
}

// The library's own decode, tried on the start of a compressed stream as opening the file
// would decode it; "" when some of it decodes, else why nothing does.
std::string TrialDecode(const uint8_t* record, uint32_t recordBytes, const uint8_t* data,
                        size_t bytes) {
    if (data == nullptr || bytes == 0) return "";
    WaveFormatCopy format;
    tavi::CopyWaveFormat(record, recordBytes, &format);
    size_t trial = Id3Bytes(data, bytes) + kTrialBytes;
    if (trial > bytes) trial = bytes;
    tavi::DecodedPcm pcm;
    if (tavi::DecodeToPcm(format, data, trial, &pcm) == nullptr) {
        std::free(pcm.block);
        return "";
    }
    const std::string stop = tavi::tool::DecoderStop();
    return stop.empty() ? "nothing of its stream decodes"
                        : "nothing of its stream decodes (" + stop + ")";
}

// The frames of the stream in `data`, counted where the codec lets them be: MPEG audio frame
// by frame, fixed-width codecs from their bytes. 0 when they cannot be counted.
uint64_t CountedFrames(const Description& d, const uint8_t* data, uint64_t bytes) {
    if (IsMpegAudio(d.encodingTag) && data != nullptr)
        return MpegAudioFrames(data, static_cast<size_t>(bytes));
    if (FixedWidth(d.encodingTag) && d.bits != 0 && d.channels != 0)
        return bytes * 8 / (uint64_t{d.bits} * d.channels);
    return 0;
}

using tool::MapFile;
using tool::MappedFile;

bool StartsWith(const MappedFile& file, size_t at, const char* magic) {
    size_t n = std::strlen(magic);
    return file.size >= at + n && std::memcmp(file.bytes + at, magic, n) == 0;
}

// What a file that is neither RIFF WAVE nor AVI looks like, from its first bytes.
std::string Stranger(const MappedFile& file) {
    struct Magic {
        size_t at;
        const char* bytes;
        const char* kind;
    };
    const Magic kMagics[] = {
        {0, "ID3", "an MP3 file"},   {0, "fLaC", "a FLAC file"},
        {0, "OggS", "an Ogg file"},  {0, "FORM", "an AIFF file"},
        {0, "RF64", "an RF64 file"}, {0, "RIFX", "a big-endian RIFF file"},
        {4, "ftyp", "an MP4 file"},  {0, "\x1A\x45\xDF\xA3", "a Matroska/WebM file"},
    };
    for (const Magic& m : kMagics) {
        if (StartsWith(file, m.at, m.bytes)) return std::string("not RIFF WAVE or AVI: ") + m.kind;
    }
    if (file.size >= 2 && file.bytes[0] == 0xFF && (file.bytes[1] & 0xE0) == 0xE0)
        return "not RIFF WAVE or AVI: an MPEG audio stream";
    if (StartsWith(file, 0, "RIFF")) return "a RIFF file, but neither WAVE nor AVI";
    return "not a RIFF WAVE or AVI file";
}

// Up to `most` bytes of a stream from its start, read a sample run at a time into `out`.
void ReadStreamBytes(PAVISTREAM stream, const AVISTREAMINFOA& info, uint64_t most,
                     std::vector<uint8_t>* out) {
    constexpr LONG kRun = 1 << 20;
    std::vector<uint8_t> run(kRun);
    const uint64_t end = uint64_t{info.dwStart} + info.dwLength;
    uint64_t position = info.dwStart;
    while (out->size() < most && position < end && position <= 0x7FFFFFFFu) {
        LONG bytes = 0, samples = 0;
        const LONG wanted =
            static_cast<LONG>(end - position > 0x7FFFFFFFu ? 0x7FFFFFFFu : end - position);
        if (AVIStreamRead(stream, static_cast<LONG>(position), wanted, run.data(), kRun, &bytes,
                          &samples) != 0 ||
            samples <= 0 || bytes < 0 || bytes > kRun)
            break;
        out->insert(out->end(), run.begin(), run.begin() + bytes);
        position += static_cast<uint64_t>(samples);
    }
    if (out->size() > most) out->resize(static_cast<size_t>(most));
}

// The first audio stream of an AVI file, through the platform's AVIFile reader as the library
// reads it. False when the file is no AVI file.
bool DescribeAvi(const char* path, Description* d) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_READ, nullptr) != 0) return false;
    d->source = "avi";
    AVIFILEINFOA fileInfo;
    std::memset(&fileInfo, 0, sizeof(fileInfo));
    d->problem = "an AVI file with no audio stream";
    if (AVIFileInfoA(file, &fileInfo, sizeof(fileInfo)) != 0) {
        AVIFileRelease(file);
        d->problem = "an AVI file whose header cannot be read";
        return true;
    }
    for (DWORD index = 0; index < fileInfo.dwStreams; ++index) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, 0, static_cast<LONG>(index)) != 0) break;
        AVISTREAMINFOA info;
        std::memset(&info, 0, sizeof(info));
        if (AVIStreamInfoA(stream, &info, sizeof(info)) != 0 || info.fccType != streamtypeAUDIO) {
            AVIStreamRelease(stream);
            continue;
        }
        uint8_t record[256] = {};
        LONG size = sizeof(record);
        if (AVIStreamReadFormat(stream, 0, record, &size) != 0 || size < 14) {
            d->problem = "an AVI file whose audio format cannot be read";
            AVIStreamRelease(stream);
            break;
        }
        TakeFormat(record, static_cast<uint32_t>(size), d);
        d->problem = FormatProblem(record, static_cast<uint32_t>(size), d);
        if (!d->problem.empty())
            d->problem = "an AVI file whose audio is not what the output takes: " + d->problem;
        if (!tavi::tool::TakesSamplesAsTheyAre(record, static_cast<uint32_t>(size))) {
            // A compressed stream is read whole, as many bytes as it holds.
            LONG held = 0;
            d->hasData = true;
            if (info.dwLength <= 0x7FFFFFFFu &&
                AVIStreamRead(stream, 0, static_cast<LONG>(info.dwLength), nullptr, 0, &held,
                              nullptr) == 0 &&
                held > 0)
                d->bytes = static_cast<uint64_t>(held);
            // MPEG audio is read whole to count its frames; any other codec only as far as the
            // trial decode goes.
            std::vector<uint8_t> bytes;
            ReadStreamBytes(stream, info, IsMpegAudio(d->encodingTag) ? d->bytes : kTrialBytes,
                            &bytes);
            if (d->byteRate == 0 && d->encodingTag == kMp3Tag)
                d->byteRate = tavi::tool::Mp3ByteRate(bytes.data(), bytes.size());
            if (info.dwSampleSize == 0 && info.dwRate != 0 && !BlockCoded(d->encodingTag)) {
                // One packet a sample, dwScale / dwRate seconds each, as ffmpeg writes VBR MP3,
                // MP2, AAC and AC-3.
                const unsigned __int128 frames = static_cast<unsigned __int128>(info.dwLength) *
                                                 info.dwScale * d->rate / info.dwRate;
                // A header past any real stream (2^40 frames) counts nothing.
                d->countedFrames = frames < (uint64_t{1} << 40) ? static_cast<uint64_t>(frames) : 0;
            } else if (IsMpegAudio(d->encodingTag)) {
                d->countedFrames = CountedFrames(*d, bytes.data(), bytes.size());
            } else {
                d->countedFrames = CountedFrames(*d, nullptr, d->bytes);
            }
            if (d->problem.empty()) d->problem = WaveSizeProblem(*d);
            if (d->problem.empty())
                d->problem =
                    TrialDecode(record, static_cast<uint32_t>(size), bytes.data(), bytes.size());
        } else if (fileInfo.dwRate != 0 && fileInfo.dwScale != 0) {
            // The library reads at most the byte rate times the file's length, and no more
            // than the stream holds, in one block.
            double seconds =
                static_cast<double>(fileInfo.dwLength) * fileInfo.dwScale / fileInfo.dwRate;
            double bytes = seconds * d->byteRate;
            LONG held = 0;
            d->hasData = true;
            if (bytes >= 2147483648.0) {
                d->bytes = static_cast<uint64_t>(bytes);
                if (d->problem.empty()) {
                    d->problem = "its header claims " + std::to_string(d->bytes) +
                                 " bytes of audio, more than one read takes (" +
                                 std::to_string(tavi::tool::kBufferBytesMax) + " bytes)";
                }
            } else {
                d->bytes = static_cast<uint64_t>(bytes);
                if (AVIStreamRead(stream, 0, static_cast<LONG>(bytes), nullptr, 0, &held,
                                  nullptr) == 0 &&
                    held > 0 && static_cast<uint64_t>(held) < d->bytes)
                    d->bytes = static_cast<uint64_t>(held);
                if (d->problem.empty()) d->problem = WaveSizeProblem(*d);
            }
        }
        AVIStreamRelease(stream);
        break;
    }
    AVIFileRelease(file);
    return true;
}

}  // namespace

const char* EncodingName(uint16_t tag) {
    for (const Encoding& e : kEncodings) {
        if (e.tag == tag) return e.name;
    }
    return "an unknown encoding";
}

const char* CodecName(uint16_t tag, uint16_t bits) {
    switch (tag) {
        case WAVE_FORMAT_PCM:
            return bits == 8    ? "pcm_u8"
                   : bits == 16 ? "pcm_s16le"
                   : bits == 24 ? "pcm_s24le"
                   : bits == 32 ? "pcm_s32le"
                                : "unknown";
        case WAVE_FORMAT_IEEE_FLOAT:
            return bits == 32 ? "pcm_f32le" : bits == 64 ? "pcm_f64le" : "unknown";
        case 0x0002:
            return "adpcm_ms";
        case 0x0006:
            return "pcm_alaw";
        case 0x0007:
            return "pcm_mulaw";
        case 0x0011:
            return "adpcm_ima_wav";
        case 0x0031:
            return "gsm_ms";
        case 0x0050:
            return "mp2";
        case 0x0055:
            return "mp3";
        case 0x00FF:
        case 0x1610:
            return "aac";
        case 0x2000:
            return "ac3";
        case 0xF1AC:
            return "flac";
        case 0x0020:
            return "adpcm_yamaha";
        case 0x028F:
            return "adpcm_g722";
        case 0x0045:
            return "adpcm_g726";
        case 0x0160:
            return "wmav1";
        case 0x0161:
            return "wmav2";
        case 0x0162:
            return "wmapro";
        case 0x0163:
            return "wmalossless";
        case 0x2001:
            return "dts";
        default:
            return "unknown";
    }
}

namespace {

// One MPEG audio frame header: its length in bytes, the frames of sound it holds, its rate.
struct MpegFrame {
    uint32_t bytes = 0;
    uint32_t samples = 0;
    uint32_t rate = 0;
    unsigned version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;    // 1, 2 or 3
    bool mono = false;
};

bool ReadMpegHeader(const uint8_t* p, MpegFrame* f) {
    // Bit rates in kbit/s by index 1..14: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I,
    // then layers II and III.
    static const uint16_t kKbps[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (p[1] >> 3) & 3u;
    const unsigned layerBits = (p[1] >> 1) & 3u;
    const unsigned rateIndex = p[2] >> 4;
    const unsigned frequencyIndex = (p[2] >> 2) & 3u;
    if (version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || frequencyIndex == 3)
        return false;
    const unsigned layer = 4 - layerBits;
    const unsigned table = version == 3 ? layer - 1 : (layer == 1 ? 3 : 4);
    const uint32_t bitRate = kKbps[table][rateIndex - 1] * 1000u;
    const uint32_t padding = (p[2] >> 1) & 1u;
    f->version = version;
    f->layer = layer;
    f->rate = kRates[frequencyIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f->samples = layer == 1 ? 384 : (layer == 3 && version != 3) ? 576 : 1152;
    f->bytes = layer == 1 ? (12 * bitRate / f->rate + padding) * 4
                          : f->samples / 8 * bitRate / f->rate + padding;
    f->mono = (p[3] >> 6) == 3;
    return true;
}

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The frame count of a Xing/Info or VBRI header in the frame at `p` (of `bytes` bytes), or 0.
uint64_t HeaderFrameCount(const uint8_t* p, size_t bytes, const MpegFrame& f) {
    if (f.layer != 3) return 0;
    // The Xing header follows the side information, whose size depends on version and mode.
    const size_t side = f.version == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const size_t xing = 4 + side;
    if (bytes >= xing + 12 &&
        (std::memcmp(p + xing, "Xing", 4) == 0 || std::memcmp(p + xing, "Info", 4) == 0) &&
        (Be32(p + xing + 4) & 1u) != 0)
        return Be32(p + xing + 8);
    if (bytes >= 36 + 18 && std::memcmp(p + 36, "VBRI", 4) == 0) return Be32(p + 36 + 14);
    return 0;
}

}  // namespace

uint64_t MpegAudioFrames(const uint8_t* data, size_t bytes) {
    size_t at = Id3Bytes(data, bytes);
    uint64_t frames = 0;
    MpegFrame first;
    bool found = false;
    bool inStep = false;  // the last frame counted ended here
    while (at + 4 <= bytes) {
        MpegFrame f;
        // A header counts when its frame fits, at the stream's rate; out of step, only when the
        // next frame follows it at the same rate (or the data ends there): a stray 0xFF in a
        // tag or between frames does not.
        bool ok = ReadMpegHeader(data + at, &f) && f.bytes >= 4 && at + f.bytes <= bytes &&
                  (!found || (f.rate == first.rate && f.layer == first.layer));
        if (ok && !inStep && at + f.bytes + 4 <= bytes) {
            MpegFrame next;
            ok = ReadMpegHeader(data + at + f.bytes, &next) && next.rate == f.rate &&
                 next.layer == f.layer;
        }
        if (!ok) {
            ++at;
            inStep = false;
            continue;
        }
        if (!found) {
            found = true;
            first = f;
            // The header's own frame is no sound: libavcodec's decoder skips it. A count that
            // the bytes cannot hold (no frame is under 24 bytes) is a lie, and the frames are
            // counted instead.
            const uint64_t counted = HeaderFrameCount(data + at, f.bytes, f);
            if (counted != 0 && counted <= bytes / 24) return counted * f.samples;
        }
        frames += f.samples;
        at += f.bytes;
        inStep = true;
    }
    return frames;
}

std::string ChannelLayout(uint16_t channels, uint32_t mask) {
    struct Layout {
        uint32_t mask;
        const char* name;
    };
    // The speaker masks of WAVEFORMATEXTENSIBLE, named as FFmpeg names them.
    static const Layout kLayouts[] = {
        {0x4, "mono"},        {0x3, "stereo"},       {0xB, "2.1"},         {0x7, "3.0"},
        {0x33, "quad"},       {0x603, "quad(side)"}, {0x107, "4.0"},       {0x37, "5.0"},
        {0x607, "5.0(side)"}, {0x3F, "5.1"},         {0x60F, "5.1(side)"}, {0x13F, "6.1"},
        {0x63F, "7.1"},       {0xFF, "7.1(wide)"},
    };
    // A plain record plays to the speakers that the output assumes for its count.
    if (mask == 0) mask = tavi::tool::DefaultChannelMask(channels);
    for (const Layout& l : kLayouts) {
        if (l.mask == mask && __builtin_popcount(mask) == channels) return l.name;
    }
    return std::to_string(channels) + " channels";
}

std::string DecodedFrom(const Description& d) {
    if (!d.decoded) return "";
    return std::string(EncodingName(d.encodingTag)) + ", decoded to " +
           std::to_string(d.wave.bits) + "-bit PCM";
}

int64_t Description::DurationMs() const {
    if ((countedFrames != 0 || (samplesPerBlock != 0 && blockAlign != 0)) && rate != 0) {
        // Counted in frames, as the decoded wave's length is.
        return static_cast<int64_t>((Frames() * 1000 + rate / 2) / rate);
    }
    if (byteRate == 0) return 0;
    // MulDiv's rounding: half away from zero.
    return static_cast<int64_t>((bytes * 1000 + byteRate / 2) / byteRate);
}

uint64_t Description::Frames() const {
    const bool plain = encodingTag == WAVE_FORMAT_PCM || encodingTag == WAVE_FORMAT_IEEE_FLOAT;
    if (plain && blockAlign != 0) return bytes / blockAlign;
    if (countedFrames != 0) return countedFrames;
    if (samplesPerBlock != 0 && blockAlign != 0) {
        // Whole blocks of known frames; a last partial block in proportion.
        return bytes / blockAlign * samplesPerBlock +
               bytes % blockAlign * samplesPerBlock / blockAlign;
    }
    if (byteRate == 0) return 0;
    return static_cast<uint64_t>(std::llround(static_cast<double>(bytes) * rate / byteRate));
}

std::string Description::Seconds() const {
    char text[32];
    const bool plain = encodingTag == WAVE_FORMAT_PCM || encodingTag == WAVE_FORMAT_IEEE_FLOAT;
    const bool counted = plain || countedFrames != 0 || (samplesPerBlock != 0 && blockAlign != 0);
    double seconds = counted && rate != 0 ? static_cast<double>(Frames()) / rate
                     : byteRate != 0      ? static_cast<double>(bytes) / byteRate
                                          : 0.0;
    std::snprintf(text, sizeof(text), "%.6f", seconds);
    return text;
}

bool Describe(const char* path, Description* d, std::string* error) {
    *d = Description();
    MappedFile file;
    *error = MapFile(path, &file);
    if (!error->empty()) return false;

    tavi::tool::WaveChunks chunks;
    if (tavi::tool::WalkWave(file.bytes, file.size, &chunks)) {
        d->source = "wave";
        if (chunks.format != nullptr) TakeFormat(chunks.format, chunks.formatBytes, d);
        if (chunks.format != nullptr && chunks.data != nullptr) {
            d->hasData = true;
            d->bytes = chunks.dataBytes;
            d->claimedBytes = chunks.claimedDataBytes;
            if (d->byteRate == 0 && d->encodingTag == kMp3Tag)
                d->byteRate = tavi::tool::Mp3ByteRate(chunks.data, chunks.dataBytes);
            d->countedFrames = CountedFrames(*d, chunks.data, chunks.dataBytes);
            d->problem = FormatProblem(chunks.format, chunks.formatBytes, d);
            if (d->problem.empty()) d->problem = WaveSizeProblem(*d);
            if (d->problem.empty() && d->decoded) {
                d->problem =
                    TrialDecode(chunks.format, chunks.formatBytes, chunks.data, chunks.dataBytes);
            }
            return true;
        }
    }
    if (DescribeAvi(path, d)) return true;
    if (d->source[0] != '\0') {
        if (!d->hasFormat) {
            *error = "a RIFF WAVE file without a whole \"fmt \" chunk";
        } else {
            d->problem = "a RIFF WAVE file without a \"data\" chunk";
            return true;
        }
        return false;
    }
    *error = Stranger(file);
    return false;
}

std::string ShortDataWarning(const Description& d) {
    // Streaming writers leave 0xFFFFFFFF or a size near 2^31 that they could not go back to fix.
    if (d.claimedBytes <= d.bytes || d.claimedBytes >= 0x7FFF0000u || d.byteRate == 0) return "";
    char text[96];
    std::snprintf(text, sizeof(text), "the data chunk claims %.3f s, the file holds %.3f s",
                  static_cast<double>(d.claimedBytes) / d.byteRate,
                  static_cast<double>(d.bytes) / d.byteRate);
    return text;
}

}  // namespace tavi::describe
