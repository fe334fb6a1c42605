// tavi frames: writes the frames of a range raw, to a file or standard output, or as a WAV file.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/riff_bytes.h"
#include "tool/tool_access.h"
#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"
#include "tools/tavi/range.h"

namespace tavi_tool {
namespace {

// A RIFF WAVE header with a plain format record for `dataBytes` bytes; empty when they are too
// many for a WAV file.
std::string WaveHeader(const PCMWAVEFORMAT& f, uint64_t dataBytes) {
    // ReadPcm reports float as tag 3 (from an extensible record too), and an extensible
    // record of PCM as 0xFFFE: the plain PCM tag says the same.
    const bool isFloat = f.wf.wFormatTag == kFloatTag;
    // Formats other than PCM carry an 18-byte record (and the writer adds their "fact" chunk).
    uint8_t record[18] = {};
    const uint32_t recordBytes = isFloat ? 18 : 16;
    tavi::PutLe16(record, isFloat ? kFloatTag : kPcmTag);
    tavi::PutLe16(record + 2, f.wf.nChannels);
    tavi::PutLe32(record + 4, f.wf.nSamplesPerSec);
    tavi::PutLe32(record + 8, f.wf.nAvgBytesPerSec);
    tavi::PutLe16(record + 12, f.wf.nBlockAlign);
    tavi::PutLe16(record + 14, f.wBitsPerSample);
    std::string h(tavi::tool::WaveHeaderBytes(record, recordBytes), '\0');
    if (!tavi::tool::PutWaveHeader(reinterpret_cast<uint8_t*>(&h[0]), record, recordBytes,
                                   dataBytes)) {
        return "";
    }
    return h;
}

bool EndsWithWav(const std::string& path) {
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".wav") == 0;
}

}  // namespace

int RunFrames(const Args& args) {
    if (args.help || args.positional.size() != 1 || args.Get("out") == nullptr) {
        std::puts(
            "usage: tavi frames FILE -o|--out OUT [-f|--from T] [-t|--to T] [-q]\n"
            "  Writes the frames of the range (default: the whole sound, every frame) in the\n"
            "  sound's own format: raw to OUT, raw to standard output for '-', or as a RIFF\n"
            "  WAVE file when OUT ends in .wav. Times before the sound read as silence.\n"
            "  Both ends are taken: --to 99 writes the whole 99th millisecond too (0..99 is\n"
            "  the first 100 ms: 4410 frames at 44100 Hz). A frame is written 4410f: --from\n"
            "  4410f --to 8819f is frames 4410 to 8819 (sox's trim 4410s 4410s).\n"
            "  A bare number is milliseconds (1.5 is 1.5 ms).");
        return args.help ? 0 : kExitUsage;
    }
    WaveObject* wave = OpenWave(args.positional[0]);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    FrameRange range;
    if (int code = RangeOptions("frames", args, info, &range); code != 0) return code;

    std::vector<uint8_t> data;
    const long long frames = range.end - range.first;
    std::string error;
    if (!ReadRange(wave, info, range, &data, &error)) return Fail(error);

    const std::string out = args.Get("out");
    const bool toStdout = out == "-";
    std::string header;
    PCMWAVEFORMAT format = {};
    uint32_t count = 1;
    uint8_t first = 0;
    if ((status = wave->ReadPcm(wave, &format, &count, &first)) != nullptr)
        return FailStatus("ReadPcm", status);
    if (!toStdout && EndsWithWav(out)) {
        header = WaveHeader(format, data.size());
        if (header.empty()) return Fail("the range is too long for a WAV file: write it raw");
    }
    FILE* file = toStdout ? stdout : std::fopen(out.c_str(), "wb");
    if (file == nullptr) return Fail("cannot create " + out + ": " + std::strerror(errno));
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
              std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (!header.empty() && (data.size() & 1u) != 0) ok = ok && std::fputc(0, file) == 0;
    ok = (toStdout ? std::fflush(file) : std::fclose(file)) == 0 && ok;
    if (!ok) return Fail("cannot write " + out + ": " + std::strerror(errno));
    if (!args.quiet) {
        // The report goes where the frames do not.
        std::fprintf(toStdout ? stderr : stdout, "wrote %s (%zu bytes) of %u Hz, %s, %s to %s%s\n",
                     Count(frames, "frame").c_str(), data.size(), info.sampleRate,
                     Count(info.channels, "channel").c_str(),
                     SampleKind(format.wf.wFormatTag, info.bitsPerSample).c_str(),
                     toStdout ? "standard output" : out.c_str(),
                     header.empty() ? "" : " as a WAV file");
    }
    return 0;
}

}  // namespace tavi_tool
