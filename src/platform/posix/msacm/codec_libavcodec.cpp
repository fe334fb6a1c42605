// The codec over FFmpeg's libavcodec, loaded at run time: the decoder is found from the RIFF
// format tag, the record's cbSize bytes are its extradata, and every stream decodes to
// interleaved 16-bit PCM at the source's rate and channel count, as the platform's codecs do.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/base/hooks.h"
#include "platform/posix/msacm/codec.h"
#include "platform/posix/msacm/msacm.h"
#include "platform/riff_bytes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

using tavi::msacm::NoDecoderFor;
using tavi::msacm::SetReason;
using tavi::msacm::TagName;

namespace {

#define TAVI_AV_STR2(x) #x
#define TAVI_AV_STR(x) TAVI_AV_STR2(x)
// Only the major version that the headers describe: the records' layouts change with it.
constexpr const char kCodecLibrary[] = "libavcodec.so." TAVI_AV_STR(LIBAVCODEC_VERSION_MAJOR);
constexpr const char kUtilLibrary[] = "libavutil.so." TAVI_AV_STR(LIBAVUTIL_VERSION_MAJOR);

// The calls we make, looked up once.
struct AvApi {
// clang-format off
#define TAVI_AVCODEC_CALLS(X) \
    X(avcodec_find_decoder) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_parser_init) \
    X(av_parser_parse2) \
    X(av_parser_close)
#define TAVI_AVUTIL_CALLS(X) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_mallocz) \
    X(av_channel_layout_default) \
    X(av_strerror) \
    X(av_log_set_level)
// clang-format on
#define TAVI_AV_FIELD(name) decltype(&::name) name = nullptr;
    TAVI_AVCODEC_CALLS(TAVI_AV_FIELD)
    TAVI_AVUTIL_CALLS(TAVI_AV_FIELD)
#undef TAVI_AV_FIELD

    bool Load() {
        static const bool loaded = LoadOnce();
        return loaded;
    }

    std::string missing;

  private:
    bool LoadOnce() {
        void* util = dlopen(kUtilLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        void* codec = util != nullptr ? dlopen(kCodecLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)
                                      : nullptr;
        if (codec == nullptr) {
            missing =
                std::string(util == nullptr ? kUtilLibrary : kCodecLibrary) + " is not installed";
            if (util != nullptr) dlclose(util);
            return false;
        }
#define TAVI_AV_LOAD(lib, name)                                    \
    name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
    if (name == nullptr) {                                         \
        missing = std::string(#name " is missing from ") + #lib;   \
        dlclose(codec);                                            \
        dlclose(util);                                             \
        return false;                                              \
    }
#define TAVI_AV_LOAD_CODEC(name) TAVI_AV_LOAD(codec, name)
#define TAVI_AV_LOAD_UTIL(name) TAVI_AV_LOAD(util, name)
        TAVI_AVCODEC_CALLS(TAVI_AV_LOAD_CODEC)
        TAVI_AVUTIL_CALLS(TAVI_AV_LOAD_UTIL)
#undef TAVI_AV_LOAD_UTIL
#undef TAVI_AV_LOAD_CODEC
#undef TAVI_AV_LOAD
        // A library says nothing on its host's stderr: a bad block is a decode error, reported
        // as such.
        av_log_set_level(AV_LOG_QUIET);
        // Kept for the process, also once this library is unloaded: libavcodec's dependencies
        // leak about 12 KB in their constructors at each load, so that unloading and loading it
        // again with each load of this library would grow a host without bound.
        return true;
    }
};

AvApi av;

AVCodecID CodecFor(WORD tag) {
    switch (tag) {
        case WAVE_FORMAT_ADPCM:
            return AV_CODEC_ID_ADPCM_MS;
        case WAVE_FORMAT_ALAW:
            return AV_CODEC_ID_PCM_ALAW;
        case WAVE_FORMAT_MULAW:
            return AV_CODEC_ID_PCM_MULAW;
        case WAVE_FORMAT_IMA_ADPCM:
            return AV_CODEC_ID_ADPCM_IMA_WAV;
        case WAVE_FORMAT_GSM610:
            return AV_CODEC_ID_GSM_MS;
        case WAVE_FORMAT_MPEG:
            return AV_CODEC_ID_MP2;
        case WAVE_FORMAT_MPEGLAYER3:
            return AV_CODEC_ID_MP3;
        case 0x2000:
            return AV_CODEC_ID_AC3;
        case 0x2001:
            return AV_CODEC_ID_DTS;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// Whether the library, the fault table and the tag give a decoder; `why` says why not.
const AVCodec* FindDecoder(WORD tag) {
    int32_t ignored = 0;
    if (tavi::hooks::FaultHit("libavcodec", &ignored)) {
        SetReason(NoDecoderFor(tag, "libavcodec is not installed"));
        return nullptr;
    }
    AVCodecID id = CodecFor(tag);
    if (id == AV_CODEC_ID_NONE) {
        SetReason(NoDecoderFor(tag, nullptr));
        return nullptr;
    }
    if (!av.Load()) {
        SetReason(NoDecoderFor(tag, av.missing.c_str()));
        return nullptr;
    }
    const AVCodec* codec = av.avcodec_find_decoder(id);
    if (codec == nullptr) SetReason(NoDecoderFor(tag, "this libavcodec has none"));
    return codec;
}

std::string AvError(int code) {
    char text[128] = {0};
    if (av.av_strerror(code, text, sizeof(text)) != 0) {
        std::snprintf(text, sizeof(text), "error %d", code);
    }
    return text;
}

int16_t ClipToInt16(float value) {
    // NaN goes to 0: no comparison holds for it.
    float scaled = value * 32768.0f;
    if (!(scaled > -32768.0f)) return scaled <= -32768.0f ? -32768 : 0;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(__builtin_lrintf(scaled));
}

int16_t SampleAsInt16(const uint8_t* at, AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            return static_cast<int16_t>((at[0] - 128) << 8);
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: {
            int32_t v;
            std::memcpy(&v, at, 4);
            return static_cast<int16_t>(v >> 16);
        }
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: {
            float v;
            std::memcpy(&v, at, 4);
            return ClipToInt16(v);
        }
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: {
            double v;
            std::memcpy(&v, at, 8);
            return ClipToInt16(static_cast<float>(v));
        }
        default:
            return 0;
    }
}

int BytesOf(AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            return 1;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return 2;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return 4;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            return 8;
        default:
            return 0;
    }
}

bool IsPlanar(AVSampleFormat format) {
    return format >= AV_SAMPLE_FMT_U8P && format <= AV_SAMPLE_FMT_DBLP;
}

}  // namespace

// Writes a frame's samples as interleaved 16-bit PCM; the common formats in loops of their own.
static void Interleave(const AVFrame* frame, AVSampleFormat format, int bytes, size_t samples,
                       size_t channels, int16_t* out) {
    if (format == AV_SAMPLE_FMT_S16P || (format == AV_SAMPLE_FMT_S16 && channels == 1)) {
        for (size_t c = 0; c < channels; ++c) {
            const int16_t* from = reinterpret_cast<const int16_t*>(frame->extended_data[c]);
            for (size_t i = 0; i < samples; ++i) out[i * channels + c] = from[i];
        }
        return;
    }
    if (format == AV_SAMPLE_FMT_FLTP) {
        for (size_t c = 0; c < channels; ++c) {
            const float* from = reinterpret_cast<const float*>(frame->extended_data[c]);
            for (size_t i = 0; i < samples; ++i) out[i * channels + c] = ClipToInt16(from[i]);
        }
        return;
    }
    if (format == AV_SAMPLE_FMT_S16) {
        std::memcpy(out, frame->extended_data[0], samples * channels * 2u);
        return;
    }
    const size_t width = static_cast<size_t>(bytes);
    for (size_t i = 0; i < samples; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* at = IsPlanar(format)
                                    ? frame->extended_data[c] + i * width
                                    : frame->extended_data[0] + (i * channels + c) * width;
            out[i * channels + c] = SampleAsInt16(at, format);
        }
    }
}

struct AvStream final : HACMSTREAM__ {
    WORD tag = 0;
    WAVEFORMATEX pcm = {};
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Whole blocks are a packet each; 0 for a byte stream that the parser splits.
    uint32_t blockBytes = 0;
    // G.711: packets of up to blockBytes, of any whole number of frames.
    bool anyFrames = false;
    // Decoded PCM that did not fit into the last destination.
    std::vector<uint8_t> pending;
    size_t pendingAt = 0;
    // The destination that decoded frames go to first during a conversion.
    uint8_t* direct = nullptr;
    size_t directRoom = 0;
    size_t directUsed = 0;
    // A padded copy of a conversion's source: libavcodec may read a little past a packet.
    std::vector<uint8_t> input;
    uint64_t sourceUsed = 0;
    bool failed = false;
    bool flushed = false;
    // Packets given to the decoder, the end's included, and frames that came out.
    uint64_t packets = 0;
    uint64_t framesOut = 0;
    // MPEG audio: packets that did not decode are skipped (the last one's error kept), and an
    // ID3v2 tag at the start is stepped over.
    bool resyncs = false;
    uint64_t skipped = 0;
    int lastError = 0;
    bool atStart = true;
    size_t tagLeft = 0;
    bool framed = false;  // the first frame was looked at

    ~AvStream() override {
        if (parser != nullptr) av.av_parser_close(parser);
        if (packet != nullptr) av.av_packet_free(&packet);
        if (frame != nullptr) av.av_frame_free(&frame);
        if (context != nullptr) av.avcodec_free_context(&context);
    }

    void Fail(const char* what, int code) {
        failed = true;
        char text[160];
        std::snprintf(text, sizeof(text), "%s: %s after %llu bytes (%s)", TagName(tag), what,
                      static_cast<unsigned long long>(sourceUsed), AvError(code).c_str());
        SetReason(text);
    }

    // Appends what the decoder has ready to the pending PCM.
    void Receive() {
        while (!failed) {
            int got = av.avcodec_receive_frame(context, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                DecodeError(got);
                return;
            }
            const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
            const int bytes = BytesOf(format);
            const int channels = frame->ch_layout.nb_channels;
            // A frame that changes the stream's shape cannot go on in its format.
            if (bytes == 0 || channels != pcm.nChannels ||
                static_cast<uint32_t>(frame->sample_rate) != pcm.nSamplesPerSec) {
                Fail("the stream changes its format", AVERROR_INVALIDDATA);
                av.av_frame_unref(frame);
                return;
            }
            const size_t samples = static_cast<size_t>(frame->nb_samples);
            const size_t frameBytes = samples * static_cast<size_t>(channels) * 2u;
            // Straight into the destination while nothing waits before it and it has room.
            if (pending.empty() && frameBytes <= directRoom - directUsed) {
                Interleave(frame, format, bytes, samples, static_cast<size_t>(channels),
                           reinterpret_cast<int16_t*>(direct + directUsed));
                directUsed += frameBytes;
            } else {
                const size_t start = pending.size();
                pending.resize(start + frameBytes);
                Interleave(frame, format, bytes, samples, static_cast<size_t>(channels),
                           reinterpret_cast<int16_t*>(pending.data() + start));
            }
            ++framesOut;
            av.av_frame_unref(frame);
        }
    }

    // Decodes one packet (null: the end) and collects its PCM. The packet's bytes are followed
    // by padding (the rest of the padded input, or the parser's own buffer).
    void Decode(const uint8_t* data, size_t size) {
        ++packets;
        packet->data = const_cast<uint8_t*>(data);
        packet->size = static_cast<int>(size);
        int sent = av.avcodec_send_packet(context, data != nullptr ? packet : nullptr);
        packet->data = nullptr;
        packet->size = 0;
        if (sent < 0 && sent != AVERROR_EOF) {
            DecodeError(sent);
            return;
        }
        Receive();
    }

    // MPEG audio resyncs past a packet that does not decode (a tag's bytes that look like a
    // frame, a cut first frame), as the platform's codec does; other codecs stop at it.
    void DecodeError(int code) {
        if (!resyncs) {
            Fail("decode error", code);
            return;
        }
        ++skipped;
        lastError = code;
    }

    // Takes the next packet from `source` (inside the padded input); the bytes it used. 0 when
    // it needs more bytes than `size` and the source does not end here.
    size_t Take(const uint8_t* source, size_t size, bool end) {
        if (parser == nullptr && anyFrames) {
            // Any whole number of frames decodes; a partial frame at the end is nothing.
            size_t packetBytes = size < blockBytes ? size : blockBytes;
            packetBytes -= packetBytes % pcm.nChannels;
            if (packetBytes == 0) return end ? size : 0;
            Decode(source, packetBytes);
            return packetBytes;
        }
        if (resyncs && atStart) {
            // A wrapped .mp3 file may begin with its ID3v2 tag, which is no audio.
            atStart = false;
            tagLeft = tavi::Id3TagBytes(source, size);
        }
        if (tagLeft != 0) {
            const size_t skip = tagLeft < size ? tagLeft : size;
            tagLeft -= skip;
            return skip;
        }
        if (parser == nullptr) {
            size_t packetBytes = blockBytes;
            if (size < packetBytes) {
                if (!end) return 0;
                packetBytes = size;
            }
            Decode(source, packetBytes);
            return packetBytes;
        }
        uint8_t* out = nullptr;
        int outSize = 0;
        int used = av.av_parser_parse2(parser, context, &out, &outSize, source,
                                       static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            Fail("parse error", used);
            return size;
        }
        if (outSize > 0 && resyncs && !framed) {
            framed = true;
            // A Xing, Info or VBRI frame describes the stream and holds no sound.
            if (tavi::IsMp3HeaderFrame(out, static_cast<size_t>(outSize))) {
                ++packets;
                return static_cast<size_t>(used);
            }
        }
        if (outSize > 0) Decode(out, static_cast<size_t>(outSize));
        return static_cast<size_t>(used);
    }

    void Flush() {
        flushed = true;
        if (failed) return;
        // Whatever the parser still holds, to its last frame; a handful of calls at most.
        for (int calls = 0; parser != nullptr && !failed && calls < 16; ++calls) {
            uint8_t* out = nullptr;
            int outSize = 0;
            av.av_parser_parse2(parser, context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                                AV_NOPTS_VALUE, 0);
            if (outSize <= 0) break;
            Decode(out, static_cast<size_t>(outSize));
        }
        if (!failed) Decode(nullptr, 0);
        if (!failed && skipped != 0 && framesOut == 0) Fail("decode error", lastError);
    }

    // Moves pending PCM into the destination; the bytes moved.
    size_t Drain(uint8_t* to, size_t room) {
        size_t ready = pending.size() - pendingAt;
        size_t moved = ready < room ? ready : room;
        if (moved != 0) std::memcpy(to, pending.data() + pendingAt, moved);
        pendingAt += moved;
        if (pendingAt == pending.size()) {
            pending.clear();
            pendingAt = 0;
        }
        return moved;
    }

    MMRESULT Size(DWORD input, bool fromSource, DWORD* output) override {
        // From the byte rates, with a frame's worth of room: an estimate, as the platform's.
        uint64_t compressedRate =
            context->bit_rate > 0 ? static_cast<uint64_t>(context->bit_rate) / 8u : 0u;
        if (compressedRate == 0) compressedRate = pcm.nAvgBytesPerSec / 4u;
        if (compressedRate == 0) compressedRate = 1;
        const uint64_t pcmRate = pcm.nAvgBytesPerSec;
        const uint64_t align = pcm.nBlockAlign;
        uint64_t estimate = 0;
        if (fromSource) {
            estimate =
                (static_cast<uint64_t>(input) * pcmRate + compressedRate - 1) / compressedRate;
            estimate += 4608u * align;
            estimate -= estimate % align;
        } else {
            estimate = static_cast<uint64_t>(input) * compressedRate / pcmRate;
        }
        if (estimate > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<DWORD>(estimate);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Convert(ACMSTREAMHEADER* header, bool end) override {
        // Only whole sample frames reach the destination.
        const size_t room = header->cbDstLength - header->cbDstLength % pcm.nBlockAlign;
        size_t out = Drain(header->pbDst, room);
        size_t used = 0;
        const size_t available = header->cbSrcLength;
        input.resize(available + AV_INPUT_BUFFER_PADDING_SIZE);
        if (available != 0) std::memcpy(input.data(), header->pbSrc, available);
        std::memset(input.data() + available, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        while (!failed && out < room) {
            // Whole frames go straight to the destination; what does not fit waits in pending.
            direct = header->pbDst + out;
            directRoom = room - out;
            directUsed = 0;
            if (used < available) {
                const uint64_t packetsBefore = packets;
                size_t took = Take(input.data() + used, available - used, end);
                // The parser may hand out a frame that it held without taking new bytes: only a
                // call that neither took nor gave anything waits for the next call's bytes.
                if (took == 0 && packets == packetsBefore) break;
                used += took;
                sourceUsed += took;
            } else if (end && !flushed) {
                Flush();
            } else {
                break;
            }
            out += directUsed;
            direct = nullptr;
            directRoom = 0;
            directUsed = 0;
            out += Drain(header->pbDst + out, room - out);
        }
        header->cbSrcLengthUsed = static_cast<DWORD>(used);
        header->cbDstLengthUsed = static_cast<DWORD>(out);
        // A failed stream still hands over what it decoded before the error, once.
        if (failed && out == 0) return ACMERR_NOTPOSSIBLE;
        return MMSYSERR_NOERROR;
    }
};

namespace {

HACMSTREAM Open(const WAVEFORMATEX* source, const WAVEFORMATEX* pcm, MMRESULT* result) {
    const AVCodec* codec = FindDecoder(source->wFormatTag);
    if (codec == nullptr) {
        *result = ACMERR_NOTPOSSIBLE;
        return nullptr;
    }
    AvStream* stream = new (std::nothrow) AvStream;
    if (stream == nullptr) {
        *result = MMSYSERR_NOMEM;
        return nullptr;
    }
    stream->tag = source->wFormatTag;
    stream->resyncs =
        source->wFormatTag == WAVE_FORMAT_MPEG || source->wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    stream->pcm = *pcm;
    stream->context = av.avcodec_alloc_context3(codec);
    stream->packet = av.av_packet_alloc();
    stream->frame = av.av_frame_alloc();
    if (stream->context == nullptr || stream->packet == nullptr || stream->frame == nullptr) {
        delete stream;
        *result = MMSYSERR_NOMEM;
        return nullptr;
    }
    AVCodecContext* context = stream->context;
    context->sample_rate = static_cast<int>(source->nSamplesPerSec);
    av.av_channel_layout_default(&context->ch_layout, source->nChannels);
    context->block_align = source->nBlockAlign;
    context->bit_rate = static_cast<int64_t>(source->nAvgBytesPerSec) * 8;
    context->bits_per_coded_sample = source->wBitsPerSample;
    if (source->cbSize != 0) {
        // The caller's record holds cbSize bytes after the WAVEFORMATEX, as on Windows.
        context->extradata = static_cast<uint8_t*>(
            av.av_mallocz(static_cast<size_t>(source->cbSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) {
            delete stream;
            *result = MMSYSERR_NOMEM;
            return nullptr;
        }
        std::memcpy(context->extradata, reinterpret_cast<const uint8_t*>(source + 1),
                    source->cbSize);
        context->extradata_size = source->cbSize;
    }
    int opened = av.avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
        SetReason(std::string(TagName(source->wFormatTag)) + ": the decoder refuses the format (" +
                  AvError(opened) + ")");
        delete stream;
        *result = ACMERR_NOTPOSSIBLE;
        return nullptr;
    }
    switch (source->wFormatTag) {
        case WAVE_FORMAT_ADPCM:
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_GSM610:
            stream->blockBytes = source->nBlockAlign;
            break;
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            // Any whole number of frames decodes: a few thousand at a time.
            stream->blockBytes = 4096u * source->nChannels;
            stream->anyFrames = true;
            break;
        default:
            stream->parser = av.av_parser_init(codec->id);
            if (stream->parser == nullptr) {
                SetReason(std::string(TagName(source->wFormatTag)) + ": no parser for its stream");
                delete stream;
                *result = ACMERR_NOTPOSSIBLE;
                return nullptr;
            }
            break;
    }
    if (stream->parser == nullptr && stream->blockBytes == 0) {
        SetReason(std::string(TagName(source->wFormatTag)) + ": the format's block size is 0");
        delete stream;
        *result = ACMERR_NOTPOSSIBLE;
        return nullptr;
    }
    *result = MMSYSERR_NOERROR;
    return stream;
}

}  // namespace

namespace tavi::msacm {

bool CodecHasDecoder(WORD tag) {
    return FindDecoder(tag) != nullptr;
}

HACMSTREAM CodecOpen(const WAVEFORMATEX* source, const WAVEFORMATEX* pcm, MMRESULT* result) {
    return Open(source, pcm, result);
}

bool DecoderLibraryPresent() {
    return av.Load();
}

}  // namespace tavi::msacm
