// The companion's C entry points, over the description that the tool prints too.
#include "describe/tavi_describe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "describe/describe.h"
#include "tool/tool_access.h"

namespace {

// Turns the description of a sound file into the C record that hosts read, and passes on the words
// for status texts. TaviDescribeFile checks its arguments, lets DescribeInto fill a complete
// record on its own stack, and copies out only as many leading bytes as the caller's size allows,
// so a caller built with the shorter first record is never written past its end. Texts go through
// Put, which takes the field's length from its type, cuts what does not fit and always terminates.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

namespace {

// Fills the whole record; the entry point copies as much of it as the caller has room for.
int32_t DescribeInto(const char* path, TaviDescription* out) {
    tavi::describe::Description d;
    std::string error;
    if (!tavi::describe::Describe(path, &d, &error)) {
        // The reason is then the only field set; the rest keeps the zeros of the entry point's
        // memset.
        Put(out->reason, error);
        return 0;
    }
    out->playable = d.Playable() ? 1 : 0;
    out->hasFormat = d.hasFormat ? 1 : 0;
    out->hasData = d.hasData ? 1 : 0;
    Put(out->source, d.source);
    out->formatTag = d.formatTag;
    out->encodingTag = d.encodingTag;
    out->channels = d.channels;
    out->bitsPerSample = d.bits;
    out->blockAlign = d.blockAlign;
    out->sampleRate = d.rate;
    out->byteRate = d.byteRate;
    out->channelMask = d.channelMask;
    out->dataBytes = d.bytes;
    out->claimedDataBytes = d.claimedBytes;
    out->frames = d.Frames();
    out->durationMs = d.DurationMs();
    // Without a format record the tags are 0, so the names stay empty instead of describing a tag
    // that no file gave.
    if (d.hasFormat) {
        Put(out->encoding, tavi::describe::EncodingName(d.encodingTag));
        Put(out->codecName, tavi::describe::CodecName(d.encodingTag, d.bits));
        Put(out->channelLayout, tavi::describe::ChannelLayout(d.channels, d.channelMask));
    }
    Put(out->reason, d.problem);
    Put(out->warning, tavi::describe::ShortDataWarning(d));
    out->decoded = d.decoded ? 1 : 0;
    if (d.wave.known) {
        out->waveFormatTag = d.wave.tag;
        out->waveChannels = d.wave.channels;
        out->waveSampleRate = d.wave.rate;
        out->waveBitsPerSample = d.wave.bits;
        Put(out->waveCodecName, tavi::describe::CodecName(d.wave.tag, d.wave.bits));
    }
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t TaviDescribeFile(const char* path,
                                                                           TaviDescription* out) {
    if (path == nullptr || out == nullptr || out->size < TAVI_DESCRIPTION_SIZE_V1) return -1;
    const uint32_t size = out->size < sizeof(TaviDescription)
                              ? out->size
                              : static_cast<uint32_t>(sizeof(TaviDescription));
    TaviDescription whole;
    std::memset(&whole, 0, sizeof(whole));
    const int32_t described = DescribeInto(path, &whole);
    // The copy below starts with this field, so the caller's own size must be in it or the caller
    // would get 0 back.
    whole.size = out->size;
    std::memcpy(out, &whole, size);
    return described;
}

extern "C" __attribute__((visibility("default"))) const char* TaviStatusWords(const char* status) {
    return tavi::tool::StatusWords(status);
}
