/* A host that runs with the x87 unit at 24-bit precision, as Direct3D 9 programs do: every
 * frame that ReadFrames starts at across a 15-minute wave, and overviews of long ranges, must be
 * those of the integer formulas. Plain C, the DLL loaded with LoadLibrary; run under Wine, 32-
 * and 64-bit (the 64-bit build computes on SSE and has no such setting: it checks the same). */
#include <windows.h>
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tavi_sound.h"

#include "check.h"
#include "tavi_library.h"

enum { kRate = 44100, kSeconds = 15 * 60, kFrames = kRate * kSeconds };

/* Each frame says which it is: the left sample holds the frame number's low 16 bits, the right
 * one its high bits. */
static uint32_t FrameNumber(const uint8_t* frame) {
    return (uint32_t)frame[0] | ((uint32_t)frame[1] << 8) | ((uint32_t)frame[2] << 16) |
           ((uint32_t)frame[3] << 24);
}

/* The level of sample q (counted over both channels) of that wave: its high byte with the top
 * bit inverted; 128 past the data. */
static uint32_t LevelOf(uint64_t q) {
    if (q >= 2ull * kFrames) return 128;
    const uint32_t frame = (uint32_t)(q / 2);
    const uint32_t value = (q & 1u) != 0 ? frame >> 16 : frame & 0xFFFFu;
    return ((value >> 8) & 0xFFu) ^ 0x80u;
}

/* The overview as the integer formulas give it. */
static void ExpectedOverview(int32_t startMs, int32_t endMs, uint32_t columns, uint8_t* out) {
    const int64_t durationMs = 1000LL * kSeconds;
    const int64_t from = startMs < 0 ? 0 : startMs;
    const int64_t to = endMs >= durationMs ? durationMs - 1 : endMs;
    const uint64_t startFrame = (uint64_t)(from * kRate) / 1000u;
    const uint64_t endFrame = (uint64_t)((to + 1) * kRate) / 1000u;
    const uint64_t span = endFrame - startFrame;
    uint64_t s = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        const uint64_t product = (uint64_t)i * span;
        const uint64_t whole = product / columns;
        const uint64_t twice = 2 * (product % columns);
        const uint64_t boundary =
            whole + ((twice > columns || (twice == columns && (whole & 1u) != 0)) ? 1 : 0);
        const uint64_t e = boundary * 2; /* in samples */
        uint64_t sum = 0;
        for (uint64_t p = s; p <= e; ++p) sum += LevelOf(startFrame * 2 + p);
        out[i] = (uint8_t)(sum / (e - s + 1));
        s = e;
    }
}

int main(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    printf("%d-bit host\n", (int)(sizeof(void*) * 8));
#ifndef _WIN64
    _controlfp(_PC_24, _MCW_PC);
    CHECK((_controlfp(0, 0) & _MCW_PC) == _PC_24, "precision control %#x",
          _controlfp(0, 0) & _MCW_PC);
    /* The setting is in force: 2^24 + 1 does not survive a product on the x87 unit. */
    volatile double odd = 16777217.0;
    volatile double one = 1.0;
    volatile double product = odd * one;
    CHECK(product != odd, "the x87 unit still computes in more than 24 bits");
#endif

    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return 1;
    uint8_t* samples = (uint8_t*)malloc(4ull * kFrames);
    CHECK(samples != NULL, "memory for the sound");
    if (samples == NULL) return 1;
    for (uint32_t f = 0; f < kFrames; ++f) {
        samples[4 * f] = (uint8_t)f;
        samples[4 * f + 1] = (uint8_t)(f >> 8);
        samples[4 * f + 2] = (uint8_t)(f >> 16);
        samples[4 * f + 3] = (uint8_t)(f >> 24);
    }
    PCMWAVEFORMAT format = {{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4}, 16};
    WaveObject* wave = library.load(0, 0, &format, 4u * kFrames, samples);
    CHECK(wave != NULL, "a 15-minute wave");
    if (wave == NULL) return 1;

    /* Every millisecond's first frame, and one frame before the sound for each negative one. */
    int wrong = 0;
    int32_t firstWrong = -1;
    uint8_t frame[8];
    for (int32_t ms = 0; ms < 1000 * kSeconds; ++ms) {
        frame[0] = frame[1] = frame[2] = frame[3] = 0xEE;
        TaviStatus status = wave->ReadFrames(wave, ms, ms, frame, 4);
        const uint32_t expected = (uint32_t)((int64_t)ms * kRate / 1000);
        if (status != NULL || FrameNumber(frame) != expected) {
            if (firstWrong < 0) firstWrong = ms;
            ++wrong;
        }
    }
    CHECK(wrong == 0, "%d of %d positions wrong, the first at %ld ms", wrong, 1000 * kSeconds,
          (long)firstWrong);
    for (int32_t ms = -1; ms >= -60000; ms -= 997) {
        /* -ms x rate / 1000 frames of silence (toward zero), then frame 0. */
        const int32_t silent = (int32_t)((int64_t)-ms * kRate / 1000);
        uint8_t* dest = (uint8_t*)malloc(4u * (uint32_t)(silent + 1));
        if (dest == NULL) continue;
        TaviStatus status = wave->ReadFrames(wave, ms, 0, dest, 4u * (uint32_t)(silent + 1));
        int zeros = 1;
        for (int32_t i = 0; i < 4 * silent; ++i) zeros = zeros && dest[i] == 0;
        CHECK(status == NULL && zeros && FrameNumber(dest + 4 * silent) == 0,
              "%ld ms: %ld frames of silence, then frame 0", (long)ms, (long)silent);
        free(dest);
    }

    /* Overviews of the whole wave and of long ranges, at widths that hosts draw. */
    static const uint32_t kColumns[] = {1920, 1000, 777, 4096};
    uint8_t* columns = (uint8_t*)malloc(4096);
    uint8_t* expected = (uint8_t*)malloc(4096);
    int differ = 0;
    for (int k = 0; k < 24 && columns != NULL && expected != NULL; ++k) {
        const int32_t start = k == 0 ? 0 : 37000 * k + 11 * k;
        const int32_t end = k == 0 ? 1000 * kSeconds : start + 60000 * (1 + k % 5) + k;
        const uint32_t count = kColumns[k % 4];
        TaviStatus status = wave->GetOverview(wave, start, end, count, columns);
        ExpectedOverview(start, end, count, expected);
        int wrongColumns = 0;
        for (uint32_t i = 0; i < count; ++i) wrongColumns += columns[i] != expected[i];
        CHECK(status == NULL && wrongColumns == 0, "%ld..%ld ms in %lu columns: %d differ",
              (long)start, (long)end, (unsigned long)count, wrongColumns);
        differ += wrongColumns;
    }
    printf("%d positions and 24 overviews read; %d columns differ\n", 1000 * kSeconds, differ);
    free(columns);
    free(expected);
    wave->Close(wave);
    free(samples);
    FreeLibrary(library.module);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
