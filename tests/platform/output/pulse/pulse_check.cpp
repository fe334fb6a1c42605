// Plays through the PulseAudio driver and checks what a recording of the sink's monitor holds.
//   pulse_check play REPORT   plays two tone bursts, writes the gap between their starts (ms)
//   pulse_check check RAW REPORT   checks a parec recording (s16le, 48000 Hz, stereo)
// Burst A: 1 kHz at volume -600, pan 3000, 500 ms. Burst B: 2 kHz, stopped by the host as soon
// as its play cursor reaches 300 ms. A Stop is heard after the output's latency, as a Play is:
// B's recorded length is 300 ms plus the delay with which its cursor first moved (plus the
// stop's fade), which holds only when the cursor tells what is being heard.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/base/clock.h"
#include "platform/posix/dsound/dsound_api.h"
#include "platform/posix/output/guid.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
int failures = 0;

#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            std::fprintf(stderr, "FAILED: " __VA_ARGS__); \
            std::fprintf(stderr, "\n");                   \
            ++failures;                                   \
        }                                                 \
    } while (0)

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

IDirectSoundBuffer* Tone(IDirectSound* ds, double hz, double seconds) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 88200;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC1);
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
    desc.dwBufferBytes = static_cast<DWORD>(44100 * seconds) * 2;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* buffer = nullptr;
    if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK) return nullptr;
    LPVOID a1, a2;
    DWORD b1, b2;
    if (buffer->Lock(0, desc.dwBufferBytes, &a1, &b1, &a2, &b2, 0) == DS_OK) {
        int16_t* s = static_cast<int16_t*>(a1);
        for (DWORD i = 0; i < b1 / 2; ++i)
            s[i] = static_cast<int16_t>(std::lround(16383.5 * std::sin(2 * kPi * hz * i / 44100)));
        buffer->Unlock(a1, b1, a2, b2);
    }
    return buffer;
}

int Play(const char* report) {
    struct Found {
        bool sink = false;
    } found;
    DirectSoundEnumerateA(
        [](LPGUID guid, LPCSTR, LPCSTR module, LPVOID raw) -> BOOL {
            GUID expected = tavi::output::NameGuid("test_sink");
            if (guid != nullptr && std::strcmp(module, "test_sink") == 0 &&
                tavi::output::SameGuid(*guid, expected))
                static_cast<Found*>(raw)->sink = true;
            return TRUE;
        },
        &found);
    CHECK(found.sink, "the null sink is not enumerated with its name's GUID");

    IDirectSound* ds = nullptr;
    if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK) {
        std::fprintf(stderr, "FAILED: DirectSoundCreate\n");
        return 1;
    }
    IDirectSoundBuffer* a = Tone(ds, 1000, 0.5);
    IDirectSoundBuffer* b = Tone(ds, 2000, 1.0);
    if (a == nullptr || b == nullptr) return 1;
    a->SetVolume(-600);
    a->SetPan(3000);

    uint64_t startA = tavi::clock::MonotonicNs();
    a->Play(0, 0, 0);
    DWORD status = DSBSTATUS_PLAYING;
    DWORD cursor = 0, write = 0;
    uint64_t firstMove = 0;
    while (status & DSBSTATUS_PLAYING) {
        SleepMs(1);
        a->GetCurrentPosition(&cursor, &write);
        if (firstMove == 0 && cursor != 0) firstMove = tavi::clock::MonotonicNs();
        a->GetStatus(&status);
        if (tavi::clock::MonotonicNs() - startA > 3000000000u) break;
    }
    double playedMs = (tavi::clock::MonotonicNs() - startA) / 1e6;
    // Heard from start to end: the buffer's length plus the output's latency, no less.
    CHECK(!(status & DSBSTATUS_PLAYING), "burst A never stopped");
    CHECK(playedMs > 500 && playedMs < 650, "burst A was playing for %.1f ms", playedMs);
    double delayMs = firstMove == 0 ? -1 : (firstMove - startA) / 1e6;
    // A sound is written over the silence the output holds: heard within a few ms, never at once.
    CHECK(delayMs > 1 && delayMs < 150, "burst A's cursor first moved after %.1f ms", delayMs);

    SleepMs(200);
    uint64_t startB = tavi::clock::MonotonicNs();
    b->Play(0, 0, 0);
    uint64_t t0 = 0, movedB = 0;
    DWORD c0 = 0;
    for (;;) {
        b->GetCurrentPosition(&cursor, &write);
        if (movedB == 0 && cursor != 0) movedB = tavi::clock::MonotonicNs();
        if (t0 == 0 && cursor >= 4410) {  // 50 ms in: start of the rate measurement
            t0 = tavi::clock::MonotonicNs();
            c0 = cursor;
        }
        if (cursor >= 26460) break;  // 300 ms
        SleepMs(1);
        if (tavi::clock::MonotonicNs() - startB > 3000000000u) break;
    }
    b->Stop();
    uint64_t t1 = tavi::clock::MonotonicNs();
    double rate = (cursor - c0) / 88200.0 / ((t1 - t0) / 1e9);
    CHECK(std::fabs(rate - 1.0) < 0.03, "burst B's cursor ran at %.4f of real time", rate);
    double gapMs = (startB - startA) / 1e6;
    double delayB = movedB == 0 ? -1 : (movedB - startB) / 1e6;
    SleepMs(300);
    a->Release();
    b->Release();
    ds->Release();

    FILE* out = std::fopen(report, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%.3f %.3f\n", gapMs, delayB);
    std::fclose(out);
    std::printf("played: bursts heard %.1f and %.1f ms after Play, gap %.1f ms, cursor rate %.4f\n",
                delayMs, delayB, gapMs, rate);
    return failures == 0 ? 0 : 1;
}

int Check(const char* rawPath, const char* report) {
    double gapMs = 0, delayB = 0;
    FILE* r = std::fopen(report, "r");
    if (r == nullptr || std::fscanf(r, "%lf %lf", &gapMs, &delayB) != 2) {
        std::fprintf(stderr, "FAILED: no report from the player\n");
        return 1;
    }
    std::fclose(r);
    std::vector<int16_t> s;
    FILE* f = std::fopen(rawPath, "rb");
    if (f == nullptr) return 1;
    int16_t block[4096];
    size_t got;
    while ((got = std::fread(block, 2, 4096, f)) > 0) s.insert(s.end(), block, block + got);
    std::fclose(f);
    size_t frames = s.size() / 2;
    auto loud = [&](size_t i) { return std::abs(s[2 * i]) > 8 || std::abs(s[2 * i + 1]) > 8; };
    // The bursts: runs of sound, split where 20 ms pass in silence.
    std::vector<std::pair<size_t, size_t>> runs;
    size_t quiet = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (loud(i)) {
            if (runs.empty() || quiet > 960) runs.push_back({i, i + 1});
            runs.back().second = i + 1;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    if (runs.size() != 2) {
        std::fprintf(stderr, "FAILED: %zu bursts in %zu recorded frames, expected 2\n", runs.size(),
                     frames);
        return 1;
    }
    auto rmsDb = [&](size_t from, size_t n, int ch) {
        double sum = 0;
        for (size_t i = from; i < from + n; ++i) sum += double(s[2 * i + ch]) * s[2 * i + ch];
        return 20 * std::log10(std::sqrt(sum / n) / (16383.5 / std::sqrt(2.0)));
    };
    size_t mid = runs[0].first + 4800;
    double left = rmsDb(mid, 14400, 0), right = rmsDb(mid, 14400, 1);
    CHECK(std::fabs(left + 36.0) < 0.2, "burst A left at %.2f dB, expected -36", left);
    CHECK(std::fabs(right + 6.0) < 0.2, "burst A right at %.2f dB, expected -6", right);
    double lengthA = (runs[0].second - runs[0].first) / 48.0;
    double lengthB = (runs[1].second - runs[1].first) / 48.0;
    double gapRecorded = (runs[1].first - runs[0].first) / 48.0;
    CHECK(std::fabs(lengthA - 500) < 3, "burst A lasted %.1f ms, expected 500", lengthA);
    double expectedB = 300 + delayB + 1.0;
    CHECK(std::fabs(lengthB - expectedB) < 15, "burst B lasted %.1f ms, expected %.1f", lengthB,
          expectedB);
    CHECK(std::fabs(gapRecorded - gapMs) < 10, "bursts %.1f ms apart, played %.1f ms apart",
          gapRecorded, gapMs);
    std::printf(
        "recorded: A %.1f ms at %.2f/%.2f dB, B %.1f ms (expected %.1f), starts %.1f ms apart "
        "(played %.1f)\n",
        lengthA, left, right, lengthB, expectedB, gapRecorded, gapMs);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "play") == 0) return Play(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "check") == 0) return Check(argv[2], argv[3]);
    std::fprintf(stderr, "usage: pulse_check play REPORT | check RAW REPORT\n");
    return 2;
}
