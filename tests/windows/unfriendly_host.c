/* A host as many real ones are: plain C, the DLL loaded at run time with LoadLibrary and
 * GetProcAddress and unloaded with FreeLibrary, and no COM set up on the thread that opens
 * sounds. Run under Wine in CI, 32- and 64-bit.
 *
 *   unfriendly_host [--wine] DIR            every source, play, read back, save, unload
 *   unfriendly_host --cycles N DIR          N load/unload cycles; threads, handles and memory
 *
 * DIR holds the fixtures that run_under_wine.sh makes with sox and ffmpeg: tone.wav, mjpeg.avi
 * and rawvideo.avi (video and audio), audio.avi (audio only), ext24.avi (24-bit audio, whose
 * format ffmpeg writes as a WAVEFORMATEXTENSIBLE), and each AVI's audio as ffmpeg
 * decodes it (*.raw). "--wine": the platform's WAVE writer is Wine's, which refuses to write.
 */
#define _WIN32_WINNT 0x0601
#include <windows.h>
#include <dsound.h>
#include <objbase.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

#include "tavi_sound.h"

#include "check.h"
#include "tavi_library.h"

static const char* Text(TaviStatus status) {
    return status == NULL ? "(null)" : status;
}

static int Same(TaviStatus status, const char* text) {
    if (status == NULL || text == NULL) return status == NULL && text == NULL;
    return strcmp(status, text) == 0;
}

/* Milliseconds that FreeLibrary took. */
static DWORD UnloadTavi(Library* library) {
    DWORD start = GetTickCount();
    BOOL freed = FreeLibrary(library->module);
    DWORD took = GetTickCount() - start;
    CHECK(freed, "FreeLibrary");
    CHECK(GetModuleHandleA("tavi_sound.dll") == NULL, "the DLL is unmapped after FreeLibrary");
    library->module = NULL;
    return took;
}

typedef struct Bytes {
    unsigned char* data;
    size_t size;
} Bytes;

static Bytes ReadWhole(const char* path) {
    Bytes bytes = {NULL, 0};
    FILE* file = fopen(path, "rb");
    if (file == NULL) return bytes;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    if (size > 0) {
        bytes.data = (unsigned char*)malloc((size_t)size);
        if (bytes.data != NULL && fread(bytes.data, 1, (size_t)size, file) == (size_t)size) {
            bytes.size = (size_t)size;
        }
    }
    fclose(file);
    return bytes;
}

static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The "data" chunk of a RIFF WAVE image, found here without the library. */
static Bytes WaveData(const unsigned char* image, size_t size) {
    Bytes none = {NULL, 0};
    if (size < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0)
        return none;
    size_t at = 12;
    while (at + 8 <= size) {
        uint32_t length = Le32(image + at + 4);
        if (memcmp(image + at, "data", 4) == 0) {
            Bytes data = {(unsigned char*)image + at + 8, length};
            if (length > size - at - 8) data.size = size - at - 8;
            return data;
        }
        at += 8 + (size_t)length + (length & 1);
    }
    return none;
}

/* The wave's whole buffer as ReadPcm gives it. */
static Bytes ReadBack(WaveObject* wave, PCMWAVEFORMAT* format) {
    Bytes bytes = {NULL, 0};
    WaveInfo info;
    if (wave->GetInfo(wave, &info) != NULL) return bytes;
    uint32_t count = info.bufferBytes;
    bytes.data = (unsigned char*)malloc(count != 0 ? count : 1);
    if (bytes.data == NULL) return bytes;
    if (wave->ReadPcm(wave, format, &count, bytes.data) == NULL) bytes.size = count;
    return bytes;
}

static int Playing(WaveObject* wave) {
    WaveInfo info;
    return wave->GetInfo(wave, &info) == NULL && info.playing == 1;
}

/* Opens `name` and checks its format and that its bytes are `expected`. */
static void OpenedAs(Library* library, const char* what, const char* name, DWORD rate,
                     WORD channels, WORD bits, Bytes expected) {
    WaveObject* wave = library->open(0, 0, name);
    CHECK(wave != NULL, "%s: AudioOpenWave(%s)", what, name);
    if (wave == NULL) return;
    PCMWAVEFORMAT format;
    Bytes bytes = ReadBack(wave, &format);
    CHECK(format.wf.nSamplesPerSec == rate && format.wf.nChannels == channels &&
              format.wBitsPerSample == bits,
          "%s: %lu Hz %u ch %u bits", what, (unsigned long)format.wf.nSamplesPerSec,
          format.wf.nChannels, format.wBitsPerSample);
    CHECK(expected.size != 0 && bytes.size == expected.size &&
              memcmp(bytes.data, expected.data, bytes.size) == 0,
          "%s: %lu bytes read back, %lu expected%s", what, (unsigned long)bytes.size,
          (unsigned long)expected.size, bytes.size == expected.size ? " (bytes differ)" : "");
    free(bytes.data);
    CHECK(wave->Close(wave) == NULL, "%s: Close", what);
}

/* Files whose names begin with `prefix` in `directory`. */
static int Count(const char* directory, const char* prefix) {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof(pattern), "%s\\%s*", directory, prefix);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

/* Every kind of target that a plain create could write: beside an ordinary file, in a
 * directory so deep that a temp's name would pass MAX_PATH, and a drive-relative name. */
static void Saves(WaveObject* wave, const char* dir, int wine) {
    /* 240 characters: a temp name of 21 beside it passes MAX_PATH, "x.WAV" does not. */
    char deep[MAX_PATH];
    snprintf(deep, sizeof(deep), "%s\\", dir);
    memset(deep + strlen(deep), 'd', 240 - strlen(deep));
    deep[240] = '\0';
    CHECK(CreateDirectoryA(deep, NULL) || GetLastError() == ERROR_ALREADY_EXISTS,
          "a deep directory");
    char deepTarget[MAX_PATH];
    snprintf(deepTarget, sizeof(deepTarget), "%s\\x.tmp", deep);
    char plainTarget[MAX_PATH];
    snprintf(plainTarget, sizeof(plainTarget), "%s\\saved.tmp", dir);
    char missing[MAX_PATH];
    snprintf(missing, sizeof(missing), "%s\\no such folder\\x.tmp", dir);

    /* C: is not the current drive, so "C:" names lie in C:'s own current directory. */
    char driveDir[MAX_PATH] = "C:\\";
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    CHECK(current[0] != 'C' && current[0] != 'c', "the test runs off drive C: (%s)", current);
    GetFullPathNameA("C:", MAX_PATH, driveDir, NULL);

    const struct {
        const char* what;
        const char* path;
        const char* where; /* the directory that must hold no temp afterwards */
        const char* fileName;
        int creatable;
        int inPlace; /* no temp fits beside it: the target itself is written */
    } cases[] = {
        {"beside a file", plainTarget, dir, "saved.WAV", 1, 0},
        {"in a deep directory", deepTarget, deep, "x.WAV", 1, 1},
        {"drive-relative", "C:tavi_drive_relative.wav", driveDir, "tavi_drive_relative.WAV", 1, 0},
        {"into a missing directory", missing, dir, "x.WAV", 0, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        TaviStatus saved = wave->SaveAs(wave, cases[i].path);
        /* Wine's WAVE writer refuses every write, so a save there ends in the stream failure
         * once the target is open; "$9411" would mean that no file could be opened. */
        const char* expected = !cases[i].creatable ? "$9411" : wine ? "$9418" : NULL;
        CHECK(Same(saved, expected), "save %s (%s): %s, expected %s", cases[i].what, cases[i].path,
              Text(saved), expected ? expected : "(null)");
        CHECK(Count(cases[i].where, "~tavi") == 0, "save %s leaves no temp in %s", cases[i].what,
              cases[i].where);
        CHECK(Count(current, "~tavi") == 0, "save %s leaves no temp in %s", cases[i].what, current);
        /* A save written in place that then fails leaves the target, incomplete; one through
         * a temp leaves the target as it was (here: none). */
        int written = Count(cases[i].where, cases[i].fileName);
        CHECK(written == (cases[i].creatable && (expected == NULL || cases[i].inPlace) ? 1 : 0),
              "save %s: %d files named %s", cases[i].what, written, cases[i].fileName);
    }
}

static void EverySource(const char* dir, int wine) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary and GetProcAddress");
    if (library.module == NULL) return;
    CHECK((LoadWaveFn)(void (*)(void))GetProcAddress(library.module, MAKEINTRESOURCEA(1)) ==
                  library.load &&
              (OpenWaveFn)(void (*)(void))GetProcAddress(library.module, MAKEINTRESOURCEA(2)) ==
                  library.open,
          "ordinals 1 and 2");

    /* Two seconds of 8-bit mono from memory. */
    PCMWAVEFORMAT format = {{WAVE_FORMAT_PCM, 1, 8000, 8000, 1}, 8};
    static unsigned char samples[16000];
    memset(samples, 200, 8000);
    memset(samples + 8000, 60, 8000);
    WaveObject* memory = library.load(0, 0, &format, sizeof(samples), samples);
    CHECK(memory != NULL, "AudioLoadWave");
    if (memory == NULL) return;
    PCMWAVEFORMAT read;
    Bytes back = ReadBack(memory, &read);
    CHECK(back.size == sizeof(samples) && memcmp(back.data, samples, back.size) == 0,
          "memory wave read back (%lu bytes)", (unsigned long)back.size);
    free(back.data);

    /* The program's own "WAV" resource, as the library must find it. */
    HRSRC found = FindResourceA(NULL, "CHIME", "WAV");
    Bytes chime = {NULL, 0};
    if (found != NULL) {
        chime = WaveData((const unsigned char*)LockResource(LoadResource(NULL, found)),
                         SizeofResource(NULL, found));
    }
    OpenedAs(&library, "resource", "chime", 22050, 1, 16, chime);

    const struct {
        const char* file;
        const char* raw; /* null: a WAVE file, compared with its own data chunk */
        DWORD rate;
        WORD channels;
        WORD bits;
    } files[] = {
        {"tone.wav", NULL, 44100, 2, 16},
        {"mjpeg.avi", "mjpeg.raw", 22050, 1, 16},
        {"rawvideo.avi", "rawvideo.raw", 11025, 1, 8},
        {"audio.avi", "audio.raw", 44100, 2, 16},
        {"ext24.avi", "ext24.raw", 44100, 2, 24},
    };
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i) {
        char path[MAX_PATH];
        snprintf(path, sizeof(path), "%s\\%s", dir, files[i].file);
        Bytes image = ReadWhole(path);
        Bytes expected = image;
        if (files[i].raw == NULL) {
            expected = WaveData(image.data, image.size);
        } else {
            char raw[MAX_PATH];
            snprintf(raw, sizeof(raw), "%s\\%s", dir, files[i].raw);
            expected = ReadWhole(raw);
            free(image.data);
            image.data = NULL;
        }
        OpenedAs(&library, files[i].file, path, files[i].rate, files[i].channels, files[i].bits,
                 expected);
        free(files[i].raw == NULL ? image.data : expected.data);
    }
    CHECK(library.open(0, 0, "no such sound") == NULL, "a name that is nothing");

    /* Playing with the library's own service timer. */
    CHECK(memory->Attach(memory, GetDesktopWindow()) == NULL, "Attach");
    CHECK(memory->PlayRange(memory, 0, 100) == NULL && Playing(memory), "PlayRange plays");
    DWORD start = GetTickCount();
    while (Playing(memory) && GetTickCount() - start < 3000) Sleep(5);
    DWORD stopped = GetTickCount() - start;
    /* The end lies 250 ms beyond the range; the 125 ms tick stops it within one period. */
    CHECK(stopped >= 200 && stopped <= 800, "stopped after %lu ms", (unsigned long)stopped);
    CHECK(memory->Detach(memory) == NULL, "Detach");

    Saves(memory, dir, wine);
    CHECK(memory->Close(memory) == NULL, "Close");

    DWORD took = UnloadTavi(&library);
    printf("FreeLibrary returned after %lu ms\n", (unsigned long)took);
    CHECK(took < 2000, "FreeLibrary took %lu ms", (unsigned long)took);
}

/* The AVI opens on a thread whose COM the host set up too, in either model, and the host's
 * apartment is as the host made it afterwards. ole32 is loaded only here, so that the sequence
 * before ran with no COM in the process at all. */
typedef HRESULT(WINAPI* CoInitializeExFn)(LPVOID, DWORD);
typedef void(WINAPI* CoUninitializeFn)(void);

typedef struct ComCase {
    const char* avi;
    DWORD model;
    CoInitializeExFn coInitializeEx;
    CoUninitializeFn coUninitialize;
    OpenWaveFn open;
    int opened;
    HRESULT first;
    HRESULT again;
} ComCase;

static DWORD WINAPI ComThread(LPVOID context) {
    ComCase* c = (ComCase*)context;
    c->first = c->coInitializeEx(NULL, c->model);
    WaveObject* wave = c->open(0, 0, c->avi);
    c->opened = wave != NULL;
    if (wave != NULL) wave->Close(wave);
    /* S_FALSE: this thread is still in the apartment that the host chose. */
    c->again = c->coInitializeEx(NULL, c->model);
    if (SUCCEEDED(c->again)) c->coUninitialize();
    if (SUCCEEDED(c->first)) c->coUninitialize();
    return 0;
}

static void HostsWithCom(const char* dir) {
    HMODULE ole32 = LoadLibraryA("ole32.dll");
    CHECK(ole32 != NULL, "ole32");
    if (ole32 == NULL) return;
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary again");
    char avi[MAX_PATH];
    snprintf(avi, sizeof(avi), "%s\\mjpeg.avi", dir);
    const DWORD models[] = {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED};
    for (size_t i = 0; i < 2 && library.module != NULL; ++i) {
        ComCase c;
        memset(&c, 0, sizeof(c));
        c.avi = avi;
        c.model = models[i];
        c.coInitializeEx =
            (CoInitializeExFn)(void (*)(void))GetProcAddress(ole32, "CoInitializeEx");
        c.coUninitialize =
            (CoUninitializeFn)(void (*)(void))GetProcAddress(ole32, "CoUninitialize");
        c.open = library.open;
        HANDLE thread = CreateThread(NULL, 0, ComThread, &c, 0, NULL);
        CHECK(thread != NULL && WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0, "COM thread");
        if (thread != NULL) CloseHandle(thread);
        const char* name = i == 0 ? "multithreaded" : "apartment";
        CHECK(c.first == S_OK, "%s host: CoInitializeEx 0x%lx", name, (unsigned long)c.first);
        CHECK(c.opened, "%s host: the AVI opens", name);
        CHECK(c.again == S_FALSE, "%s host: its COM is as it made it (0x%lx)", name,
              (unsigned long)c.again);
    }
    if (library.module != NULL) UnloadTavi(&library);
    FreeLibrary(ole32);
}

typedef struct Figures {
    int threads;
    DWORD handles;
    int handlesProbed;
    SIZE_T workingSet;
    SIZE_T privateBytes;
} Figures;

/* GetProcessHandleCount, or where it answers 0 (Wine 8's stub) the handles that
 * GetHandleInformation accepts: handle values are multiples of 4 and reused lowest first, so
 * the scan ends 1024 values past the highest one found. */
static DWORD HandleCount(int* probed) {
    DWORD count = 0;
    *probed = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    *probed = 1;
    ULONG_PTR highest = 0;
    for (ULONG_PTR value = 4; value < highest + 4096 || value < 4096; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            ++count;
            highest = value;
        }
    }
    return count;
}

static Figures Measure(void) {
    Figures figures;
    memset(&figures, 0, sizeof(figures));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++figures.threads;
        }
        CloseHandle(snapshot);
    }
    figures.handles = HandleCount(&figures.handlesProbed);
    PROCESS_MEMORY_COUNTERS memory;
    memset(&memory, 0, sizeof(memory));
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
        figures.workingSet = memory.WorkingSetSize;
        figures.privateBytes = memory.PagefileUsage; /* the committed private bytes */
    }
    return figures;
}

/* The device's release runs on a thread of its own after FreeLibrary: give it a moment. */
static Figures Settled(void) {
    Sleep(300);
    return Measure();
}

static DWORD slowestUnload = 0;

static void OneCycle(const char* dir) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    char wav[MAX_PATH];
    char avi[MAX_PATH];
    snprintf(wav, sizeof(wav), "%s\\tone.wav", dir);
    snprintf(avi, sizeof(avi), "%s\\mjpeg.avi", dir);
    WaveObject* waves[2] = {library.open(0, 0, wav), library.open(0, 0, avi)};
    for (int i = 0; i < 2; ++i) {
        CHECK(waves[i] != NULL, "cycle: wave %d", i);
        if (waves[i] == NULL) continue;
        CHECK(waves[i]->Attach(waves[i], GetDesktopWindow()) == NULL, "cycle: Attach");
        CHECK(waves[i]->PlayRange(waves[i], 0, 50) == NULL, "cycle: PlayRange");
    }
    Sleep(30);
    for (int i = 0; i < 2; ++i) {
        if (waves[i] != NULL) CHECK(waves[i]->Close(waves[i]) == NULL, "cycle: Close");
    }
    DWORD took = UnloadTavi(&library);
    CHECK(took < 2000, "cycle: FreeLibrary took %lu ms", (unsigned long)took);
    if (took > slowestUnload) slowestUnload = took;
}

static void Print(const char* when, Figures f) {
    printf("%-12s threads %d, handles %lu%s, working set %.2f MiB, private %.2f MiB\n", when,
           f.threads, (unsigned long)f.handles, f.handlesProbed ? " (probed)" : "",
           f.workingSet / 1048576.0, f.privateBytes / 1048576.0);
}

/* The platform keeps threads of its own once sound has been used (Wine: one). The host makes
 * and releases one DirectSound object of its own first, so that what the DLL leaves behind
 * shows: a device that was not given up keeps its mixing thread. */
typedef HRESULT(WINAPI* DirectSoundCreateFn)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

static void WarmPlatform(void) {
    HMODULE dsound = LoadLibraryA("dsound.dll");
    CHECK(dsound != NULL, "dsound.dll");
    if (dsound == NULL) return;
    DirectSoundCreateFn create =
        (DirectSoundCreateFn)(void (*)(void))GetProcAddress(dsound, "DirectSoundCreate");
    LPDIRECTSOUND directSound = NULL;
    CHECK(create != NULL && create(NULL, &directSound, NULL) == DS_OK, "DirectSoundCreate");
    if (directSound != NULL) IDirectSound_Release(directSound);
    FreeLibrary(dsound);
}

static void Cycles(int count, const char* dir) {
    Print("before", Measure());
    WarmPlatform();
    Figures warm = Settled();
    Print("platform", warm);
    /* The first cycle maps the system's AVI and COM modules, which stay: the baseline. */
    OneCycle(dir);
    Figures base = Settled();
    Print("after 1", base);
    CHECK(base.threads <= warm.threads, "one cycle leaves threads: %d -> %d", warm.threads,
          base.threads);
    Figures middle = base;
    for (int i = 2; i <= count; ++i) {
        OneCycle(dir);
        if (i == count / 2) {
            middle = Settled();
            Print("halfway", middle);
        }
    }
    Figures last = Settled();
    char label[32];
    snprintf(label, sizeof(label), "after %d", count);
    Print(label, last);
    printf("FreeLibrary took at most %lu ms\n", (unsigned long)slowestUnload);
    CHECK(last.threads <= base.threads, "threads %d -> %d", base.threads, last.threads);
    CHECK(last.handles <= base.handles + 4, "handles %lu -> %lu", (unsigned long)base.handles,
          (unsigned long)last.handles);
    /* A device left behind per cycle keeps its mixing buffers: far more than this. */
    const SIZE_T budget = 1024 * 1024;
    CHECK(last.workingSet <= base.workingSet + budget, "working set %lu -> %lu",
          (unsigned long)base.workingSet, (unsigned long)last.workingSet);
    CHECK(last.privateBytes <= base.privateBytes + budget, "private bytes %lu -> %lu",
          (unsigned long)base.privateBytes, (unsigned long)last.privateBytes);
    /* And no growth from the middle on, where a slow leak would still show. */
    CHECK(last.threads <= middle.threads && last.handles <= middle.handles + 2,
          "no growth in the second half");
}

int main(int argc, char** argv) {
    int wine = 0;
    int cycles = 0;
    const char* dir = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--wine") == 0) {
            wine = 1;
        } else if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = atoi(argv[++i]);
        } else {
            dir = argv[i];
        }
    }
    if (dir == NULL) {
        printf("usage: unfriendly_host [--wine] [--cycles N] DIR\n");
        return 2;
    }
    printf("%d-bit host\n", (int)(sizeof(void*) * 8));
    if (cycles > 0) {
        Cycles(cycles, dir);
    } else {
        EverySource(dir, wine);
        HostsWithCom(dir);
    }
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
