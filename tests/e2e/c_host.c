/* A host written in plain C: the public header compiles as C and the exports link. */
#include <stdio.h>
#include <string.h>

#include "tavi_sound.h"

int main(void) {
    PCMWAVEFORMAT format;
    unsigned char samples[800];
    WaveObject* wave;
    WaveInfo info;

    memset(&format, 0, sizeof(format));
    /* Unsigned 8-bit PCM has its midpoint at 128, so this is silence; zeros would be full negative
       scale. */
    memset(samples, 128, sizeof(samples));
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 1;
    format.wf.nSamplesPerSec = 8000;
    format.wf.nAvgBytesPerSec = 8000;
    format.wf.nBlockAlign = 1;
    format.wBitsPerSample = 8;

    wave = AudioLoadWave(0, 0, &format, sizeof(samples), samples);
    if (wave == NULL) {
        fprintf(stderr, "AudioLoadWave gave NULL\n");
        return 1;
    }
    /* 800 bytes at 8000 bytes a second last 100 ms. A NULL status means success, and testing it
       first keeps `info` from being read after a failed call. */
    if (wave->GetInfo(wave, &info) != NULL || info.durationMs != 100 || info.bitsPerSample != 8) {
        fprintf(stderr, "unexpected info\n");
        return 1;
    }
    if (wave->Close(wave) != NULL) return 1;
    printf("c host: ok\n");
    return 0;
}
