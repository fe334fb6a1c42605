// The Windows conformance test: the DLL driven through the public header only, as a 32-bit
// host does. Run under Wine in CI; arguments: a .WAV file, an AVI file, a 32-bit float .WAV
// file, and "--wine" when the platform's WAVE writer is Wine's.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavi_sound.h"

#include "check.h"

namespace {

const char* Text(TaviStatus status) {
    return status == nullptr ? "(null)" : status;
}

PCMWAVEFORMAT Format(DWORD rate, WORD channels, WORD bits) {
    PCMWAVEFORMAT format;
    std::memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = channels;
    format.wf.nSamplesPerSec = rate;
    format.wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.wf.nAvgBytesPerSec = rate * format.wf.nBlockAlign;
    format.wBitsPerSample = bits;
    return format;
}

bool Playing(WaveObject* wave) {
    WaveInfo info;
    return wave->GetInfo(wave, &info) == nullptr && info.playing == 1;
}

// Milliseconds until the wave's playing flag becomes `want`, or -1 after `limitMs`.
long WaitPlaying(WaveObject* wave, bool want, DWORD limitMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        if (Playing(wave) == want) return static_cast<long>(GetTickCount() - start);
        Sleep(5);
    }
    return -1;
}

void MemoryWave(bool wine) {
    // Two seconds of 8-bit mono at 8000 Hz: the first second at level 200, the second at 60.
    PCMWAVEFORMAT format = Format(8000, 1, 8);
    std::vector<unsigned char> samples(16000, 200);
    std::memset(samples.data() + 8000, 60, 8000);
    WaveObject* wave = AudioLoadWave(0, 0, &format, 16000, samples.data());
    CHECK(wave != nullptr, "AudioLoadWave");
    if (wave == nullptr) return;

    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr, "GetInfo");
    CHECK(info.durationMs == 2000 && info.bufferBytes == 16000 && info.sampleRate == 8000,
          "info %ld %lu %lu", (long)info.durationMs, (unsigned long)info.bufferBytes,
          (unsigned long)info.sampleRate);
    CHECK(info.channels == 1 && info.bitsPerSample == 8 && info.hasBuffer == 1, "format in info");

    // Read-out.
    PCMWAVEFORMAT read;
    uint32_t count = 20000;
    std::vector<unsigned char> bytes(20000, 0);
    CHECK(wave->ReadPcm(wave, &read, &count, bytes.data()) == nullptr, "ReadPcm");
    CHECK(count == 16000 && std::memcmp(bytes.data(), samples.data(), 16000) == 0, "ReadPcm bytes");
    CHECK(std::memcmp(&read, &format, sizeof(format)) == 0, "ReadPcm format");

    // -1 ms is eight frames before the sound, 0 ms its first frame; the rest stays silent.
    unsigned char frames[16];
    CHECK(wave->ReadFrames(wave, -1, 0, frames, sizeof(frames)) == nullptr, "ReadFrames");
    CHECK(frames[0] == 128 && frames[7] == 128 && frames[8] == 200 && frames[9] == 128,
          "frames %u %u %u %u", frames[0], frames[7], frames[8], frames[9]);
    unsigned char overview[4];
    CHECK(wave->GetOverview(wave, 0, 1999, 4, overview) == nullptr, "GetOverview");
    CHECK(overview[1] == 200 && overview[3] == 60, "overview %u %u", overview[1], overview[3]);

    // Playing with the real service timer.
    CHECK(wave->Attach(wave, GetDesktopWindow()) == nullptr, "Attach");
    CHECK(wave->PlayRange(wave, 0, 200) == nullptr, "PlayRange");
    CHECK(Playing(wave), "plays at once");
    long stoppedAfter = WaitPlaying(wave, false, 3000);
    // The end lies 250 ms beyond the range; the 125 ms tick stops it within one period.
    CHECK(stoppedAfter >= 300 && stoppedAfter <= 900, "stopped after %ld ms", stoppedAfter);

    CHECK(wave->PlayRange(wave, -300, 100) == nullptr, "delayed PlayRange");
    CHECK(!Playing(wave), "a delayed start waits");
    long startedAfter = WaitPlaying(wave, true, 3000);
    CHECK(startedAfter >= 200 && startedAfter <= 800, "started after %ld ms", startedAfter);
    CHECK(wave->PlayRange(wave, 0, 0) == nullptr && !Playing(wave), "stop request");

    CHECK(wave->SetVolumePan(wave, 0x40000000u, 0xC0000000u) == nullptr, "SetVolumePan");
    CHECK(wave->GetInfo(wave, &info) == nullptr && info.volume == 0x40000000u &&
              info.pan == 0xC0000000u,
          "volume and pan reported");
    CHECK(wave->SetVolumePan(wave, 0xFFFFFFFFu, 0x80000000u) == nullptr, "SetVolumePan back");

    // Wine's WAVE writer refuses a 16-byte format and every write, so a save there ends in the
    // stream failure; real Windows writes the file.
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    std::strcat(path, "tavi_conformance.tmp");
    TaviStatus saved = wave->SaveAs(wave, path);
    if (wine) {
        CHECK(saved != nullptr && std::strcmp(saved, "$9418") == 0, "SaveAs under Wine: %s",
              Text(saved));
    } else {
        CHECK(saved == nullptr, "SaveAs: %s", Text(saved));
    }
    // A name of a directory is refused before anything is made, on every platform.
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string inTemp(folder);
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), inTemp,
                                    inTemp + ".", inTemp + "..", inTemp + "dir/"}) {
        saved = wave->SaveAs(wave, name.c_str());
        CHECK(saved != nullptr && std::strcmp(saved, "$9411") == 0, "SaveAs(\"%s\"): %s",
              name.c_str(), Text(saved));
    }

    CHECK(wave->Detach(wave) == nullptr, "Detach");
    CHECK(wave->Close(wave) == nullptr, "Close");
}

void NamedWave(const char* name, DWORD rate, WORD channels, WORD bits, long minMs, long maxMs) {
    WaveObject* wave = AudioOpenWave(0, 0, name);
    CHECK(wave != nullptr, "AudioOpenWave(%s)", name);
    if (wave == nullptr) return;
    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr, "GetInfo(%s)", name);
    CHECK(info.sampleRate == rate && info.channels == channels && info.bitsPerSample == bits,
          "%s: %lu Hz %u ch %u bits", name, (unsigned long)info.sampleRate, info.channels,
          info.bitsPerSample);
    CHECK(info.durationMs >= minMs && info.durationMs <= maxMs, "%s: %ld ms", name,
          (long)info.durationMs);
    CHECK(wave->Close(wave) == nullptr, "Close(%s)", name);
}

// The bytes of a WAVE file's "data" chunk, found by walking its chunks.
std::vector<unsigned char> WaveData(const char* path) {
    std::vector<unsigned char> file;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return file;
    unsigned char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) != 0)
        file.insert(file.end(), chunk, chunk + got);
    std::fclose(f);
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                            (static_cast<size_t>(file[at + 7]) << 24);
        if (std::memcmp(&file[at], "data", 4) == 0 && at + 8 + size <= file.size())
            return std::vector<unsigned char>(file.begin() + at + 8, file.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return std::vector<unsigned char>();
}

int FloatLevel(float v) {
    if (v != v) return 128;
    float level = 128.0f + 128.0f * v;
    level = level < 0.0f ? 0.0f : (level > 255.0f ? 255.0f : level);
    return static_cast<int>(level);
}

// A 32-bit float WAV made by sox (44100 Hz stereo, 0.25 s): the platform's DirectSound takes
// the format, and the wave reads, draws and plays by the file's values as on Linux.
void FloatWave(const char* path, bool wine) {
    std::vector<unsigned char> data = WaveData(path);
    CHECK(data.size() == 11025 * 8, "%s: %u data bytes", path, (unsigned)data.size());
    if (data.size() != 11025 * 8) return;
    std::vector<float> values(data.size() / 4);
    std::memcpy(values.data(), data.data(), data.size());
    WaveObject* wave = AudioOpenWave(0, 0, path);
    CHECK(wave != nullptr, "AudioOpenWave(%s)", path);
    if (wave == nullptr) return;

    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr, "GetInfo(float)");
    CHECK(info.sampleRate == 44100 && info.channels == 2 && info.bitsPerSample == 32 &&
              info.bufferBytes == data.size() && info.durationMs == 250,
          "float info %lu Hz %u ch %u bits %lu bytes %ld ms", (unsigned long)info.sampleRate,
          info.channels, info.bitsPerSample, (unsigned long)info.bufferBytes,
          (long)info.durationMs);

    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    std::vector<unsigned char> pcm(count);
    CHECK(wave->ReadPcm(wave, &format, &count, pcm.data()) == nullptr, "ReadPcm(float)");
    CHECK(format.wf.wFormatTag == 3 /* WAVE_FORMAT_IEEE_FLOAT */ && format.wBitsPerSample == 32,
          "float ReadPcm tag %u bits %u", format.wf.wFormatTag, format.wBitsPerSample);
    CHECK(count == data.size() && std::memcmp(pcm.data(), data.data(), count) == 0,
          "float ReadPcm bytes");

    // One column per frame of 0..9 ms: column i is the frame before it and frame i's left.
    std::vector<unsigned char> columns(441);
    CHECK(wave->GetOverview(wave, 0, 9, 441, columns.data()) == nullptr, "GetOverview(float)");
    int wrong = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int expected = i == 0 ? FloatLevel(values[0])
                                    : (FloatLevel(values[2 * i - 2]) +
                                       FloatLevel(values[2 * i - 1]) + FloatLevel(values[2 * i])) /
                                          3;
        if (columns[i] != expected) ++wrong;
    }
    CHECK(wrong == 0, "float overview: %d columns differ from the values", wrong);

    // -1 ms is 44 frames of 0.0 before the sound.
    std::vector<unsigned char> frames(100 * 8, 0xEE);
    CHECK(wave->ReadFrames(wave, -1, 5, frames.data(), static_cast<uint32_t>(frames.size())) ==
              nullptr,
          "ReadFrames(float)");
    CHECK(std::vector<unsigned char>(frames.begin(), frames.begin() + 44 * 8) ==
                  std::vector<unsigned char>(44 * 8, 0) &&
              std::memcmp(frames.data() + 44 * 8, data.data(), 56 * 8) == 0,
          "float frames");

    CHECK(wave->Attach(wave, GetDesktopWindow()) == nullptr, "Attach(float)");
    // The range runs past the sound: the one-shot buffer stops at its own end.
    CHECK(wave->PlayRange(wave, 0, 1000) == nullptr && Playing(wave), "float plays");
    long stoppedAfter = WaitPlaying(wave, false, 3000);
    CHECK(stoppedAfter >= 150 && stoppedAfter <= 700, "float stopped after %ld ms", stoppedAfter);
    std::printf("float: 250 ms of sound played out after %ld ms\n", stoppedAfter);

    char saved[MAX_PATH];
    GetTempPathA(MAX_PATH, saved);
    std::strcat(saved, "tavi_conformance_float.tmp");
    TaviStatus status = wave->SaveAs(wave, saved);
    if (wine) {
        CHECK(status != nullptr && std::strcmp(status, "$9418") == 0, "float SaveAs under Wine: %s",
              Text(status));
    } else {
        CHECK(status == nullptr, "float SaveAs: %s", Text(status));
    }
    CHECK(wave->Close(wave) == nullptr, "Close(float)");
}

// A 192 kHz wave plays at its own rate, not at the 100 kHz of DirectSound before version 9: its
// half second of sound has played out after half a second, not after almost a whole one.
void HighRateWave() {
    PCMWAVEFORMAT format = Format(192000, 1, 16);
    std::vector<unsigned char> samples(192000, 0);
    WaveObject* wave = AudioLoadWave(0, 0, &format, 192000, samples.data());
    CHECK(wave != nullptr, "AudioLoadWave(192000 Hz)");
    if (wave == nullptr) return;
    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr && info.sampleRate == 192000 &&
              info.durationMs == 500,
          "192 kHz info");
    CHECK(wave->Attach(wave, GetDesktopWindow()) == nullptr, "Attach(192 kHz)");
    CHECK(wave->PlayRange(wave, 0, 2000) == nullptr && Playing(wave), "192 kHz plays");
    long stoppedAfter = WaitPlaying(wave, false, 3000);
    CHECK(stoppedAfter >= 350 && stoppedAfter <= 800, "192 kHz stopped after %ld ms", stoppedAfter);
    std::printf("192 kHz: 500 ms of sound played out after %ld ms\n", stoppedAfter);
    CHECK(wave->Close(wave) == nullptr, "Close(192 kHz)");
}

}  // namespace

int main(int argc, char** argv) {
    bool wine = false;
    const char* wav = nullptr;
    const char* avi = nullptr;
    const char* floatWav = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wine") == 0) {
            wine = true;
        } else if (wav == nullptr) {
            wav = argv[i];
        } else if (avi == nullptr) {
            avi = argv[i];
        } else {
            floatWav = argv[i];
        }
    }

    CHECK(AudioLoadWave(0, 0, nullptr, 0, nullptr) == nullptr, "null arguments");
    MemoryWave(wine);
    // The test program carries a "WAV" resource named CHIME: half a second, 22050 Hz 16-bit mono.
    NamedWave("CHIME", 22050, 1, 16, 500, 500);
    NamedWave("chime", 22050, 1, 16, 500, 500);
    if (wav != nullptr) NamedWave(wav, 44100, 2, 16, 1000, 1000);
    if (avi != nullptr) NamedWave(avi, 22050, 1, 16, 1900, 2100);
    if (floatWav != nullptr) FloatWave(floatWav, wine);
    HighRateWave();
    CHECK(AudioOpenWave(0, 0, "no such sound") == nullptr, "missing name");

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
