// AudioOpenWave of long compressed files (25-minute IMA ADPCM WAV and MP3 AVI, one-hour IMA
// ADPCM WAV and MP3 WAV), each beside a baseline measured in the same repetition: libavcodec
// itself decoding the same compressed bytes (whole blocks for IMA ADPCM, its parser's packets for
// MP3) to interleaved 16-bit PCM in a fresh block of the PCM's size, as a host that decoded for
// itself would. The library's figure includes reading the file, the codec manager's loop and the
// buffer that the PCM is decoded into. And a 1.1 GB mu-law WAV whose PCM would pass the largest
// buffer: how soon it is refused, and what that costs.
//
// Memory: in a child process, the peak resident memory that opening adds (VmHWM after it, less
// VmRSS before), against the decoded PCM's size: where the source's blocks or frames tell the
// PCM's size, it is decoded straight into the buffer, so the peak is the PCM and the mapped
// source.
//
// Run with --benchmark_repetitions=3 or more: the ratios are per repetition.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/platform.h"
#include "tavi_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const int kSeconds = 25 * 60;

struct LongFile {
    std::string path;
    // The compressed stream's format and bytes, as the baseline decodes them.
    WORD tag = 0;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> stream;
    bool ok = false;
};

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The fields of a "fmt " record of `size` bytes (at least 18), its extra bytes included.
void TakeFormat(LongFile* f, const uint8_t* body, size_t size) {
    WAVEFORMATEX record;
    std::memcpy(&record, body, sizeof(record));
    f->tag = record.wFormatTag;
    f->rate = record.nSamplesPerSec;
    f->channels = record.nChannels;
    f->blockAlign = record.nBlockAlign;
    f->bits = record.wBitsPerSample;
    f->extra.assign(body + 18, body + 18 + std::min<size_t>(record.cbSize, size - 18));
}

// The audio stream of the AVI at `path`, read whole through the platform's AVIFile.
bool ReadAviAudio(LongFile* f) {
    AVIFileInit();
    PAVIFILE file = nullptr;
    bool ok = false;
    if (AVIFileOpenA(&file, f->path.c_str(), OF_READ, nullptr) == 0) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, streamtypeAUDIO, 0) == 0) {
            uint8_t record[256];
            LONG size = sizeof(record);
            AVISTREAMINFOA info;
            if (AVIStreamReadFormat(stream, 0, record, &size) == 0 && size >= 18 &&
                AVIStreamInfoA(stream, &info, sizeof(info)) == 0) {
                TakeFormat(f, record, static_cast<size_t>(size));
                LONG need = 0, samples = 0;
                if (AVIStreamRead(stream, 0, 0x7FFFFFFF, nullptr, 0, &need, &samples) == 0 &&
                    need > 0) {
                    f->stream.resize(static_cast<size_t>(need));
                    LONG got = 0;
                    ok = AVIStreamRead(stream, 0, samples, f->stream.data(), need, &got,
                                       &samples) == 0;
                    f->stream.resize(static_cast<size_t>(got));
                }
            }
            AVIStreamRelease(stream);
        }
        AVIFileRelease(file);
    }
    AVIFileExit();
    return ok;
}

// The "fmt " record and "data" chunk of a plain RIFF WAVE file.
bool ReadWave(LongFile* f) {
    std::ifstream in(f->path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    size_t at = 12;
    bool format = false;
    while (at + 8 <= bytes.size()) {
        uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) |
                        (static_cast<uint32_t>(bytes[at + 7]) << 24);
        const uint8_t* body = &bytes[at + 8];
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 18) {
            TakeFormat(f, body, size);
            format = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && format) {
            size_t held = std::min<size_t>(size, bytes.size() - at - 8);
            f->stream.assign(body, body + held);
            return true;
        }
        at += 8 + size + (size & 1u);
    }
    return false;
}

// A long file made once by `command` (its "PATH" replaced by the file's path) and read back as
// the baseline decodes it.
LongFile MakeLong(const std::string& name, std::string command, bool (*read)(LongFile*)) {
    LongFile made;
    made.path = "/tmp/tavi_bench_" + name.substr(0, name.find('.')) + "_" +
                std::to_string(getpid()) + name.substr(name.find('.'));
    command.replace(command.find("PATH"), 4, made.path);
    made.ok = Run(command) && read(&made);
    return made;
}

std::string ImaCommand(int seconds) {
    return "sox -q -n -r 44100 -c 2 -e ima-adpcm 'PATH' synth " + std::to_string(seconds) +
           " sine 300-3000 sine 500-5000 vol 0.5";
}

LongFile& ImaWave() {
    static LongFile f = MakeLong("ima.wav", ImaCommand(kSeconds), ReadWave);
    return f;
}

LongFile& Mp3Avi() {
    static LongFile f = MakeLong("mp3.avi",
                                 "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                 "color=c=black:s=16x16:r=1 -f lavfi -i "
                                 "'sine=frequency=440:sample_rate=44100' -ac 2 -t " +
                                     std::to_string(kSeconds) + " 'PATH'",
                                 ReadAviAudio);
    return f;
}

const int kHourSeconds = 60 * 60;

// One hour of IMA ADPCM (sox) and of MP3 in a WAV (ffmpeg), as the hour-long files of the
// issue that measured 1.08x and 1.36x libavcodec.
LongFile& ImaWaveHour() {
    static LongFile f = MakeLong("ima_hour.wav", ImaCommand(kHourSeconds), ReadWave);
    return f;
}

LongFile& Mp3WaveHour() {
    static LongFile f =
        MakeLong("mp3_hour.wav",
                 "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                 "'sine=frequency=440:sample_rate=44100' -f lavfi -i "
                 "'sine=frequency=1250:sample_rate=44100' -filter_complex amerge "
                 "-t " +
                     std::to_string(kHourSeconds) + " -c:a libmp3lame -b:a 128k 'PATH'",
                 ReadWave);
    return f;
}

// 1.1 GB of G.711 mu-law, which decodes to 2.2 GB: past the largest buffer (2^31 - 1 bytes).
std::string& MuLawPastTheLimit() {
    static std::string path = [] {
        std::string made = "/tmp/tavi_bench_mulaw_" + std::to_string(getpid()) + ".wav";
        const uint32_t dataBytes = 1100u * 1000u * 1000u;
        std::ofstream out(made, std::ios::binary);
        auto put32 = [&out](uint32_t v) {
            const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
            out.write(b, 4);
        };
        auto put16 = [&out](uint16_t v) {
            const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
            out.write(b, 2);
        };
        out.write("RIFF", 4);
        put32(4 + 8 + 16 + 8 + dataBytes);
        out.write("WAVEfmt ", 8);
        put32(16);
        put16(7);
        put16(1);
        put32(8000);
        put32(8000);
        put16(1);
        put16(8);
        out.write("data", 4);
        put32(dataBytes);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (uint32_t written = 0; written < dataBytes; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return out.good() ? made : std::string();
    }();
    return path;
}

struct Cleanup {
    ~Cleanup() {
        const std::string pid = std::to_string(getpid());
        for (const char* name : {"ima_", "mp3_", "ima_hour_", "mp3_hour_", "mulaw_"}) {
            for (const char* ext : {".wav", ".avi"})
                std::remove(("/tmp/tavi_bench_" + std::string(name) + pid + ext).c_str());
        }
    }
} cleanup;

// libavcodec decoding the stream into a fresh block of `samples` (the PCM's size, known from
// the first run): the baseline.
double LibavcodecSeconds(const LongFile& f, size_t samples, size_t* samplesOut) {
    AVCodecID id = f.tag == 0x11 ? AV_CODEC_ID_ADPCM_IMA_WAV : AV_CODEC_ID_MP3;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = static_cast<int>(f.rate);
    av_channel_layout_default(&context->ch_layout, f.channels);
    context->block_align = f.blockAlign;
    context->bits_per_coded_sample = f.bits;
    if (!f.extra.empty()) {
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(f.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, f.extra.data(), f.extra.size());
        context->extradata_size = static_cast<int>(f.extra.size());
    }
    avcodec_open2(context, codec, nullptr);
    AVCodecParserContext* parser = id == AV_CODEC_ID_MP3 ? av_parser_init(id) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> padded(f.stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), f.stream.data(), f.stream.size());
    size_t written = 0;
    size_t capacity = samples != 0 ? samples : f.stream.size() * 8;

    auto start = Clock::now();
    int16_t* out = static_cast<int16_t*>(std::malloc(capacity * sizeof(int16_t)));
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const size_t n = static_cast<size_t>(frame->nb_samples) * f.channels;
            if (capacity < written + n) {
                capacity = (written + n) * 2;
                out = static_cast<int16_t*>(std::realloc(out, capacity * sizeof(int16_t)));
            }
            int16_t* to = out + written;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < f.channels; ++c) {
                    if (frame->format == AV_SAMPLE_FMT_FLTP) {
                        float v = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                        float s = v * 32768.0f;
                        *to++ = static_cast<int16_t>(s >= 32767.0f    ? 32767
                                                     : s <= -32768.0f ? -32768
                                                                      : __builtin_lrintf(s));
                    } else {
                        *to++ = reinterpret_cast<const int16_t*>(frame->extended_data[c])[i];
                    }
                }
            }
            written += n;
        }
    };
    size_t at = 0;
    while (at < f.stream.size()) {
        if (parser != nullptr) {
            uint8_t* data = nullptr;
            int size = 0;
            int used = av_parser_parse2(parser, context, &data, &size, padded.data() + at,
                                        static_cast<int>(f.stream.size() - at), AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
            at += static_cast<size_t>(used);
            if (size == 0) continue;
            packet->data = data;
            packet->size = size;
        } else {
            packet->data = padded.data() + at;
            packet->size = static_cast<int>(std::min<size_t>(f.blockAlign, f.stream.size() - at));
            at += static_cast<size_t>(packet->size);
        }
        avcodec_send_packet(context, packet);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    const double took = Since(start);
    benchmark::DoNotOptimize(out[written / 2]);
    std::free(out);

    *samplesOut = written;
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (parser != nullptr) av_parser_close(parser);
    avcodec_free_context(&context);
    return took;
}

long FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// In a child: the peak resident memory that opening `path` adds, in bytes, and the buffer's
// (0 when no wave was made).
bool PeakOfOpen(const std::string& path, double* peakBytes, double* pcmBytes) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to what is resident
        const long before = StatusKb("VmRSS:");
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        const long peak = StatusKb("VmHWM:");
        WaveInfo info;
        double figures[2] = {1024.0 * static_cast<double>(peak - before), 0};
        if (wave != nullptr && wave->GetInfo(wave, &info) == nullptr) {
            figures[1] = static_cast<double>(info.bufferBytes);
        }
        if (write(fds[1], figures, sizeof(figures)) != sizeof(figures)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double figures[2] = {-1, -1};
    bool ok = read(fds[0], figures, sizeof(figures)) == sizeof(figures);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *peakBytes = figures[0];
    *pcmBytes = figures[1];
    return ok && figures[0] >= 0;
}

void OpenCompressed(benchmark::State& state, LongFile& f) {
    if (!f.ok) {
        state.SkipWithError("the long file could not be made (sox, ffmpeg)");
        return;
    }
    setenv("TAVI_AUDIO", "null", 0);
    WaveObject* warm = AudioOpenWave(0, 0, f.path.c_str());  // device made, file cached
    if (warm == nullptr) {
        state.SkipWithError("AudioOpenWave failed");
        return;
    }
    warm->Close(warm);
    size_t baselineSamples = 0;
    double open = 0, baseline = 0;
    uint32_t bufferBytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        WaveObject* wave = AudioOpenWave(0, 0, f.path.c_str());
        double took = Since(start);
        state.SetIterationTime(took);
        state.PauseTiming();
        if (wave == nullptr) {
            state.SkipWithError("AudioOpenWave failed");
            break;
        }
        WaveInfo info;
        wave->GetInfo(wave, &info);
        bufferBytes = info.bufferBytes;
        wave->Close(wave);
        open += took;
        baseline += LibavcodecSeconds(f, bufferBytes / 2, &baselineSamples);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = 1000.0 * open / n;
    state.counters["libavcodec_ms"] = 1000.0 * baseline / n;
    state.counters["x_libavcodec"] = open / baseline;
    state.counters["pcm_MB"] = bufferBytes / 1e6;
    state.counters["libavcodec_pcm_MB"] = 2.0 * static_cast<double>(baselineSamples) / 1e6;
    double peak = 0, pcm = 0;
    if (PeakOfOpen(f.path, &peak, &pcm) && pcm > 0) {
        // The file's pages count while it is mapped or read; the rest is the decoded block and
        // the buffer.
        const double source = static_cast<double>(FileBytes(f.path));
        state.counters["peak_MB"] = peak / 1e6;
        state.counters["file_MB"] = source / 1e6;
        state.counters["x_pcm_peak"] = peak / pcm;
        state.counters["x_pcm_peak_beyond_file"] = (peak - source) / pcm;
    }
}

void BM_AudioOpenWave_ImaAdpcmWav25Min(benchmark::State& state) {
    OpenCompressed(state, ImaWave());
}
void BM_AudioOpenWave_Mp3Avi25Min(benchmark::State& state) {
    OpenCompressed(state, Mp3Avi());
}

void BM_AudioOpenWave_ImaAdpcmWav1Hour(benchmark::State& state) {
    OpenCompressed(state, ImaWaveHour());
}
void BM_AudioOpenWave_Mp3Wav1Hour(benchmark::State& state) {
    OpenCompressed(state, Mp3WaveHour());
}

// A decode that passes the largest buffer: how long it takes to answer null, and the peak
// resident memory that it adds.
void BM_AudioOpenWave_MuLawPastTheBufferLimit(benchmark::State& state) {
    const std::string& path = MuLawPastTheLimit();
    if (path.empty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    setenv("TAVI_AUDIO", "null", 0);
    double took = 0;
    bool refused = true;
    for (auto _ : state) {
        auto start = Clock::now();
        WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
        const double seconds = Since(start);
        state.SetIterationTime(seconds);
        took += seconds;
        if (wave != nullptr) {
            refused = false;
            wave->Close(wave);
        }
    }
    state.counters["ms"] = 1000.0 * took / static_cast<double>(state.iterations());
    state.counters["refused"] = refused ? 1 : 0;
    double peak = 0, pcm = 0;
    PeakOfOpen(path, &peak, &pcm);  // no wave: the peak alone is had
    state.counters["peak_MB"] = peak / 1e6;
}

BENCHMARK(BM_AudioOpenWave_ImaAdpcmWav1Hour)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_AudioOpenWave_Mp3Wav1Hour)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_AudioOpenWave_MuLawPastTheBufferLimit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AudioOpenWave_ImaAdpcmWav25Min)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_AudioOpenWave_Mp3Avi25Min)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
