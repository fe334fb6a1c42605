// tavi info: each sound's length, size and format, as text or as JSON.
#include <cstdio>
#include <string>

#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"

namespace tavi_tool {
namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int RunInfo(const Args& args) {
    if (args.help || args.positional.empty()) {
        std::puts(
            "usage: tavi info [--json] FILE...\n"
            "  Prints each sound's length, size, rate, channels and bits. With --json, one JSON\n"
            "  object per file and line: path, source (wave, avi or resource), duration_ms,\n"
            "  duration (seconds), bytes, rate, channels, bits, format_tag, encoding (pcm or "
            "float),\n"
            "  block_align.");
        return args.help ? 0 : kExitUsage;
    }
    bool json = args.Get("json") != nullptr;
    int failures = 0;
    for (const std::string& file : args.positional) {
        WaveObject* wave = OpenWave(file);
        if (wave == nullptr) {
            ++failures;
            continue;
        }
        WaveCloser closer{wave};
        WaveInfo info;
        TaviStatus status = wave->GetInfo(wave, &info);
        PCMWAVEFORMAT format = {};
        uint32_t count = 1;
        uint8_t first = 0;
        if (status == nullptr) status = wave->ReadPcm(wave, &format, &count, &first);
        if (status != nullptr) {
            FailStatus("reading the wave", status);
            ++failures;
            continue;
        }
        if (json) {
            std::printf(
                "{\"path\": %s, \"source\": \"%s\", \"duration_ms\": %d, \"duration\": %.3f, "
                "\"bytes\": %u, \"rate\": %u, \"channels\": %u, \"bits\": %u, "
                "\"format_tag\": %u, \"encoding\": \"%s\", \"block_align\": %u}\n",
                JsonString(file).c_str(), SourceKind(file.c_str()), info.durationMs,
                info.durationMs / 1000.0, info.bufferBytes, info.sampleRate, info.channels,
                info.bitsPerSample, format.wf.wFormatTag,
                format.wf.wFormatTag == kFloatTag ? "float" : "pcm", format.wf.nBlockAlign);
        } else {
            std::printf("%s: %s (%d ms), %u bytes, %u Hz, %u channel%s, %s\n", file.c_str(),
                        FormatTime(info.durationMs).c_str(), info.durationMs, info.bufferBytes,
                        info.sampleRate, info.channels, info.channels == 1 ? "" : "s",
                        SampleKind(format.wf.wFormatTag, info.bitsPerSample).c_str());
        }
    }
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace tavi_tool
