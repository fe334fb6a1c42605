// tavi frames: writes the frames of a range raw, to a file or standard output, or as a WAV file.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tavi/commands.h"
#include "tools/tavi/diagnosis.h"
#include "tools/tavi/range.h"

namespace tavi_tool {
namespace {

void Le16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Le32(std::string* out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

// A RIFF WAVE header with a plain 16-byte format record for `dataBytes` bytes.
std::string WaveHeader(const PCMWAVEFORMAT& f, uint32_t dataBytes) {
    // ReadPcm reports float as tag 3 (from an extensible record too), and an extensible
    // record of PCM as 0xFFFE: the plain PCM tag says the same.
    const bool isFloat = f.wf.wFormatTag == kFloatTag;
    // Formats other than PCM carry an 18-byte record and a "fact" chunk with the frame count.
    const uint32_t fmtBytes = isFloat ? 18 : 16;
    const uint32_t factBytes = isFloat ? 12 : 0;
    std::string h = "RIFF";
    Le32(&h, 4 + 8 + fmtBytes + factBytes + 8 + dataBytes + (dataBytes & 1u));
    h += "WAVEfmt ";
    Le32(&h, fmtBytes);
    Le16(&h, isFloat ? kFloatTag : kPcmTag);
    Le16(&h, f.wf.nChannels);
    Le32(&h, f.wf.nSamplesPerSec);
    Le32(&h, f.wf.nAvgBytesPerSec);
    Le16(&h, f.wf.nBlockAlign);
    Le16(&h, f.wBitsPerSample);
    if (isFloat) {
        Le16(&h, 0);
        h += "fact";
        Le32(&h, 4);
        Le32(&h, f.wf.nBlockAlign == 0 ? 0 : dataBytes / f.wf.nBlockAlign);
    }
    h += "data";
    Le32(&h, dataBytes);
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
            "  Writes the frames of the range (default: the whole sound) in the sound's own\n"
            "  format: raw to OUT, raw to standard output for '-', or as a RIFF WAVE file\n"
            "  when OUT ends in .wav. Times before the sound read as silence. Both ends are\n"
            "  taken: --to 99 writes the frames of the 99th millisecond too (at 22050 Hz,\n"
            "  0..99 is frames 0..2182). A bare number is milliseconds (1.5 is 1.5 ms).");
        return args.help ? 0 : kExitUsage;
    }
    WaveObject* wave = OpenWave(args.positional[0]);
    if (wave == nullptr) return kExitFailed;
    WaveCloser closer{wave};
    WaveInfo info;
    TaviStatus status = wave->GetInfo(wave, &info);
    if (status != nullptr) return FailStatus("GetInfo", status);
    int32_t from, to;
    if (int code = RangeOptions("frames", args, info, &from, &to); code != 0) return code;

    std::vector<uint8_t> data;
    long long frames = 0;
    std::string error;
    if (!ReadRange(wave, info, from, to, &data, &frames, &error)) return Fail(error);

    const std::string out = args.Get("out");
    const bool toStdout = out == "-";
    std::string header;
    PCMWAVEFORMAT format = {};
    uint32_t count = 1;
    uint8_t first = 0;
    if ((status = wave->ReadPcm(wave, &format, &count, &first)) != nullptr)
        return FailStatus("ReadPcm", status);
    if (!toStdout && EndsWithWav(out))
        header = WaveHeader(format, static_cast<uint32_t>(data.size()));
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
