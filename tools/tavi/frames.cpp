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
    std::string h = "RIFF";
    Le32(&h, 36 + dataBytes + (dataBytes & 1u));
    h += "WAVEfmt ";
    Le32(&h, 16);
    // An extensible record of the buffer holds PCM: the plain tag says the same.
    Le16(&h, f.wf.wFormatTag == 0xFFFE ? 1 : f.wf.wFormatTag);
    Le16(&h, f.wf.nChannels);
    Le32(&h, f.wf.nSamplesPerSec);
    Le32(&h, f.wf.nAvgBytesPerSec);
    Le16(&h, f.wf.nBlockAlign);
    Le16(&h, f.wBitsPerSample);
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
            "  when OUT ends in .wav. Times before the sound read as silence.");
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
    if (!toStdout && EndsWithWav(out)) {
        PCMWAVEFORMAT format = {};
        uint32_t count = 1;
        uint8_t first = 0;
        if ((status = wave->ReadPcm(wave, &format, &count, &first)) != nullptr)
            return FailStatus("ReadPcm", status);
        header = WaveHeader(format, static_cast<uint32_t>(data.size()));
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
        std::fprintf(toStdout ? stderr : stdout,
                     "wrote %lld frames (%zu bytes) of %u Hz, %u channel(s), %u bits to %s%s\n",
                     frames, data.size(), info.sampleRate, info.channels, info.bitsPerSample,
                     toStdout ? "standard output" : out.c_str(),
                     header.empty() ? "" : " as a WAV file");
    }
    return 0;
}

}  // namespace tavi_tool
