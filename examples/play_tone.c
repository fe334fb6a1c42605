/* A host in plain C: makes a one-second tone in memory, plays the middle of it, draws its
 * overview and closes it. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavi_sound.h>

#ifdef _WIN32
#include <windows.h>
static void SleepMs(unsigned ms) {
    Sleep(ms);
}
#else
#include <time.h>
static void SleepMs(unsigned ms) {
    /* Whole seconds are split off because nanosleep rejects a tv_nsec of 1000000000 or more: 1500
       ms becomes 1 s and 500000000 ns. */
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

int main(void) {
    enum { kRate = 22050, kFrames = kRate };
    PCMWAVEFORMAT format;
    int16_t* samples = malloc(kFrames * sizeof(int16_t));
    WaveObject* wave;
    WaveInfo info;
    uint8_t columns[60];
    int i, waited;
    static int window;

    if (samples == NULL) return 1;
    /* The peak of 12000 stays well inside the int16_t range, so the cast cannot overflow. */
    for (i = 0; i < kFrames; ++i)
        samples[i] = (int16_t)(12000.0 * sin(2.0 * 3.14159265 * 440.0 * i / kRate));
    memset(&format, 0, sizeof(format));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 1;
    format.wf.nSamplesPerSec = kRate;
    /* One channel of 16 bits is 2 bytes a frame; the byte rate below is that times the sample
       rate, 44100. */
    format.wf.nBlockAlign = 2;
    format.wf.nAvgBytesPerSec = kRate * 2;
    format.wBitsPerSample = 16;

    /* The length is in bytes, not frames: 22050 frames of 2 bytes give 44100. */
    wave = AudioLoadWave(0, 0, &format, kFrames * 2, samples);
    free(samples); /* the library keeps its own copy */
    if (wave == NULL) {
        fprintf(stderr, "no wave\n");
        return 1;
    }
    wave->GetInfo(wave, &info);
    printf("%d ms, %u bytes, %u Hz, %u channel(s), %u bits\n", info.durationMs, info.bufferBytes,
           info.sampleRate, info.channels, info.bitsPerSample);

    /* A null return means success here, as in the calls below. */
    if (wave->GetOverview(wave, 0, info.durationMs - 1, sizeof(columns), columns) == NULL) {
        for (i = 0; i < (int)sizeof(columns); ++i) putchar(columns[i] == 128 ? '-' : '~');
        putchar('\n');
    }

    /* Any non-null value serves as the window on Linux. */
    if (wave->Attach(wave, (TaviWindow)&window) == NULL &&
        wave->PlayRange(wave, 250, 500) == NULL) {
        /* The 250 ms range should end after about 13 polls; the limit of 150 keeps a wave that
           never stops from hanging the program. */
        for (waited = 0; waited < 3000; waited += 20) {
            SleepMs(20);
            if (wave->GetInfo(wave, &info) == NULL && !info.playing) break;
        }
        printf("played 250..500 ms, stopped after about %d ms\n", waited);
    }
    /* Reached even when attaching or playing failed, so the exit code reflects only the close. */
    return wave->Close(wave) == NULL ? 0 : 1;
}
