// The companion's C entry points, over the description that the tool prints too.
#include "describe/tavi_describe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "describe/describe.h"
#include "tool/tool_access.h"

namespace {

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t TaviDescribeFile(const char* path,
                                                                           TaviDescription* out) {
    if (path == nullptr || out == nullptr || out->size < sizeof(TaviDescription)) return -1;
    const uint32_t size = out->size;
    std::memset(out, 0, sizeof(TaviDescription));
    out->size = size;
    tavi::describe::Description d;
    std::string error;
    if (!tavi::describe::Describe(path, &d, &error)) {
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
    if (d.hasFormat) {
        Put(out->encoding, tavi::describe::EncodingName(d.encodingTag));
        Put(out->codecName, tavi::describe::CodecName(d.encodingTag, d.bits));
        Put(out->channelLayout, tavi::describe::ChannelLayout(d.channels, d.channelMask));
    }
    Put(out->reason, d.problem);
    Put(out->warning, tavi::describe::ShortDataWarning(d));
    return 1;
}

extern "C" __attribute__((visibility("default"))) const char* TaviStatusWords(const char* status) {
    return tavi::tool::StatusWords(status);
}
