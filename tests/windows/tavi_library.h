/* The library as a Windows host loads it at run time: LoadLibrary and its two exports. Plain C,
 * for the C hosts. */
#pragma once

#include <windows.h>

#include "tavi_sound.h"

typedef WaveObject*(TAVI_CDECL* LoadWaveFn)(int32_t, uint32_t, const PCMWAVEFORMAT*, uint32_t,
                                            const void*);
typedef WaveObject*(TAVI_CDECL* OpenWaveFn)(int32_t, uint32_t, const char*);

typedef struct Library {
    HMODULE module;
    LoadWaveFn load;
    OpenWaveFn open;
} Library;

static int LoadTavi(Library* library) {
    library->module = LoadLibraryA("tavi_sound.dll");
    if (library->module == NULL) return 0;
    library->load = (LoadWaveFn)(void (*)(void))GetProcAddress(library->module, "AudioLoadWave");
    library->open = (OpenWaveFn)(void (*)(void))GetProcAddress(library->module, "AudioOpenWave");
    return library->load != NULL && library->open != NULL;
}
