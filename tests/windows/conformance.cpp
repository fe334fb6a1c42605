// The Windows conformance test: the DLL driven through the public header only, as a 32-bit
// host does. Run under Wine in CI; arguments: a .WAV file, an AVI file, and "--wine" when the
// platform's WAVE writer is Wine's.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tavi_sound.h"

namespace {

int failures = 0;
int checks = 0;

#define CHECK(cond, ...)                                                \
    do {                                                                \
        ++checks;                                                       \
        if (!(cond)) {                                                  \
            ++failures;                                                 \
            std::printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::printf(__VA_ARGS__);                                   \
            std::printf("\n");                                          \
        }                                                               \
    } while (0)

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

}  // namespace

int main(int argc, char** argv) {
    bool wine = false;
    const char* wav = nullptr;
    const char* avi = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wine") == 0) {
            wine = true;
        } else if (wav == nullptr) {
            wav = argv[i];
        } else {
            avi = argv[i];
        }
    }

    CHECK(AudioLoadWave(0, 0, nullptr, 0, nullptr) == nullptr, "null arguments");
    MemoryWave(wine);
    // The test program carries a "WAV" resource named CHIME: half a second, 22050 Hz 16-bit mono.
    NamedWave("CHIME", 22050, 1, 16, 500, 500);
    NamedWave("chime", 22050, 1, 16, 500, 500);
    if (wav != nullptr) NamedWave(wav, 44100, 2, 16, 1000, 1000);
    if (avi != nullptr) NamedWave(avi, 22050, 1, 16, 1900, 2100);
    CHECK(AudioOpenWave(0, 0, "no such sound") == nullptr, "missing name");

    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
