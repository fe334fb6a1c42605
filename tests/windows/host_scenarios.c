/* What real hosts do to the library, one scenario a run (each in a process of its own, so that
 * a crash fails only its own): plain C, the DLL loaded with LoadLibrary. Run under Wine in CI,
 * 32- and 64-bit.
 *
 *   host_scenarios free-playing        FreeLibrary while waves play and wait to start; 2 s alive
 *   host_scenarios child-handles       unload, then a child holding many handles loads the DLL
 *   host_scenarios fp-unmasked         float waves read with FP exceptions unmasked (Pascal hosts)
 *   host_scenarios first-calls         two threads' first calls while the creation waits
 *   host_scenarios hostile-wav DIR     a 36-byte WAV with hostile sizes; a name outside the
 *                                      current directory that the AVI reader would find elsewhere
 */
#define _WIN32_WINNT 0x0601
#include <windows.h>
#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavi_sound.h"

#include "check.h"
#include "tavi_library.h"

static const char* Text(TaviStatus status) {
    return status == NULL ? "(null)" : status;
}

/* An exception that reaches the top is the failure it is, with its code, not a silent death. */
static LONG WINAPI Unhandled(EXCEPTION_POINTERS* info) {
    printf("FAIL: unhandled exception 0x%08lx at %p\n",
           (unsigned long)info->ExceptionRecord->ExceptionCode,
           info->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

static int Playing(WaveObject* wave) {
    WaveInfo info;
    return wave->GetInfo(wave, &info) == NULL && info.playing == 1;
}

/* 8-bit mono at 8000 Hz, `seconds` long, a square wave so that it is not silence. */
static WaveObject* Square(Library* library, int seconds) {
    static unsigned char samples[8000 * 6];
    for (size_t i = 0; i < sizeof(samples); ++i) samples[i] = (i / 20) % 2 ? 200 : 56;
    PCMWAVEFORMAT format = {{WAVE_FORMAT_PCM, 1, 8000, 8000, 1}, 8};
    return library->load(0, 0, &format, (uint32_t)(8000 * seconds), samples);
}

/* ---- FreeLibrary while waves play ---------------------------------------------------------- */

static void FreePlaying(void) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    WaveObject* playing = Square(&library, 5);
    WaveObject* pending = Square(&library, 5);
    WaveObject* attachedOnly = Square(&library, 1);
    CHECK(playing != NULL && pending != NULL && attachedOnly != NULL, "three waves");
    if (playing == NULL || pending == NULL || attachedOnly == NULL) return;
    HWND window = GetDesktopWindow();
    CHECK(playing->Attach(playing, window) == NULL, "Attach");
    CHECK(pending->Attach(pending, window) == NULL, "Attach");
    CHECK(attachedOnly->Attach(attachedOnly, window) == NULL, "Attach");
    CHECK(playing->PlayRange(playing, 0, 4000) == NULL && Playing(playing), "PlayRange plays");
    /* A delayed start, one second from now: its tick is due after the unload. */
    CHECK(pending->PlayRange(pending, -1000, 3000) == NULL, "a delayed PlayRange");
    Sleep(200);

    DWORD start = GetTickCount();
    CHECK(FreeLibrary(library.module), "FreeLibrary");
    DWORD took = GetTickCount() - start;
    printf("FreeLibrary with three attached waves returned after %lu ms\n", (unsigned long)took);
    CHECK(took < 2000, "FreeLibrary took %lu ms", (unsigned long)took);
    /* Ten service periods and the delayed start's deadline pass with the DLL gone. */
    Sleep(2000);
    printf("alive 2 s after FreeLibrary\n");

    /* The next load works as a first one: a device, a wave that plays to its range's end. */
    CHECK(LoadTavi(&library), "LoadLibrary again");
    if (library.module == NULL) return;
    WaveObject* again = Square(&library, 1);
    CHECK(again != NULL, "a wave after the reload");
    if (again != NULL) {
        CHECK(again->Attach(again, window) == NULL, "Attach after the reload");
        CHECK(again->PlayRange(again, 0, 100) == NULL && Playing(again), "plays after the reload");
        DWORD begin = GetTickCount();
        while (Playing(again) && GetTickCount() - begin < 3000) Sleep(5);
        CHECK(!Playing(again), "stopped by its tick after the reload");
        CHECK(again->Close(again) == NULL, "Close");
    }
    CHECK(FreeLibrary(library.module), "FreeLibrary again");
}

/* ---- A child process after an unload -------------------------------------------------------- */

enum { kChildHandles = 3000 };

static void Child(void) {
    /* Handle values from the lowest up, as the parent's were: whatever value the parent might
     * have left behind names one of these. */
    static HANDLE events[kChildHandles];
    int made = 0;
    for (int i = 0; i < kChildHandles; ++i) {
        events[i] = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (events[i] != NULL) ++made;
    }
    CHECK(made == kChildHandles, "%d events made", made);
    Library library;
    CHECK(LoadTavi(&library), "child: LoadLibrary");
    if (library.module == NULL) return;
    DWORD start = GetTickCount();
    WaveObject* wave = Square(&library, 1);
    DWORD took = GetTickCount() - start;
    printf("child: first wave after %lu ms\n", (unsigned long)took);
    CHECK(wave != NULL, "child: AudioLoadWave");
    CHECK(took < 1500, "child: the first call took %lu ms", (unsigned long)took);
    if (wave != NULL) wave->Close(wave);
    CHECK(FreeLibrary(library.module), "child: FreeLibrary");
    int kept = 0;
    for (int i = 0; i < kChildHandles; ++i) {
        DWORD flags = 0;
        if (events[i] != NULL && GetHandleInformation(events[i], &flags) &&
            WaitForSingleObject(events[i], 0) == WAIT_TIMEOUT) {
            ++kept;
        }
    }
    CHECK(kept == made, "child: %d of its %d handles are still its events", kept, made);
}

static void ChildHandles(const char* self) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    WaveObject* wave = Square(&library, 1);
    CHECK(wave != NULL, "a wave, so that there is a device to release at the unload");
    if (wave != NULL) wave->Close(wave);
    CHECK(FreeLibrary(library.module), "FreeLibrary");

    /* The child inherits this process's environment as it is now. */
    char command[MAX_PATH + 32];
    snprintf(command, sizeof(command), "\"%s\" child", self);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    CHECK(CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process),
          "CreateProcess");
    DWORD code = 1;
    CHECK(WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0, "the child ends");
    GetExitCodeProcess(process.hProcess, &code);
    CHECK(code == 0, "the child's checks (exit code %lu)", (unsigned long)code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    /* This process's own next load still finds the release it waits for, and works. */
    CHECK(LoadTavi(&library), "LoadLibrary again");
    if (library.module == NULL) return;
    wave = Square(&library, 1);
    CHECK(wave != NULL, "a wave after the reload");
    if (wave != NULL) wave->Close(wave);
    CHECK(FreeLibrary(library.module), "FreeLibrary again");
}

/* ---- FP exceptions unmasked ----------------------------------------------------------------- */

/* As Delphi and Free Pascal programs run: invalid operation, zero divide and overflow unmasked,
 * in the SSE unit (MXCSR 0x1900) and in the x87 unit (control word 0x1332). */
static unsigned int savedMxcsr;
static unsigned short savedControl;

static void UnmaskAsPascal(void) {
    unsigned int mxcsr = 0x1900;
    unsigned short control = 0x1332;
    __asm__ volatile("stmxcsr %0" : "=m"(savedMxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(savedControl));
    __asm__ volatile("fnclex");
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(control));
}

static void Restore(void) {
    __asm__ volatile("fnclex");
    __asm__ volatile("ldmxcsr %0" : : "m"(savedMxcsr));
    __asm__ volatile("fldcw %0" : : "m"(savedControl));
}

static void FpUnmasked(void) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    const struct {
        const char* what;
        uint32_t bits;
        unsigned char level;
    } cases[] = {
        {"quiet NaN", 0x7FC00000u, 128},    {"signalling NaN", 0x7FA00000u, 128},
        {"negative NaN", 0xFF800001u, 128}, {"FLT_MAX", 0x7F7FFFFFu, 255},
        {"-FLT_MAX", 0xFF7FFFFFu, 0},       {"infinity", 0x7F800000u, 255},
        {"-infinity", 0xFF800000u, 0},      {"0.25", 0x3E800000u, 160},
    };
    enum { kFrames = 4000 };
    static uint32_t samples[kFrames];
    static unsigned char frames[4 * kFrames];
    static unsigned char pcm[4 * kFrames];
    for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
        for (int i = 0; i < kFrames; ++i) samples[i] = cases[c].bits;
        /* 32-bit float mono at 8000 Hz, half a second. */
        PCMWAVEFORMAT format = {{3 /* IEEE float */, 1, 8000, 32000, 4}, 32};
        UnmaskAsPascal();
        WaveObject* wave = library.load(0, 0, &format, sizeof(samples), samples);
        unsigned char columns[16];
        memset(columns, 0xEE, sizeof(columns));
        TaviStatus overview = NULL;
        TaviStatus read = NULL;
        TaviStatus copied = NULL;
        TaviStatus played = NULL;
        uint32_t count = sizeof(pcm);
        PCMWAVEFORMAT back;
        if (wave != NULL) {
            overview = wave->GetOverview(wave, 0, 499, 16, columns);
            read = wave->ReadFrames(wave, 0, 500, frames, sizeof(frames));
            copied = wave->ReadPcm(wave, &back, &count, pcm);
            played = wave->Attach(wave, GetDesktopWindow());
            if (played == NULL) played = wave->PlayRange(wave, 0, 100);
            Sleep(400);
            WaveInfo info;
            wave->GetInfo(wave, &info);
            wave->Close(wave);
        }
        Restore();
        CHECK(wave != NULL, "%s: AudioLoadWave of a float wave", cases[c].what);
        if (wave == NULL) continue;
        int same = 1;
        for (int i = 0; i < 16; ++i) same = same && columns[i] == cases[c].level;
        CHECK(overview == NULL && same, "%s: GetOverview %s, first column %u (expected %u)",
              cases[c].what, Text(overview), columns[0], cases[c].level);
        CHECK(read == NULL && memcmp(frames, samples, sizeof(frames)) == 0,
              "%s: ReadFrames %s gives the bits as they are", cases[c].what, Text(read));
        CHECK(copied == NULL && count == sizeof(pcm) && memcmp(pcm, samples, sizeof(pcm)) == 0,
              "%s: ReadPcm %s gives the bits as they are", cases[c].what, Text(copied));
        CHECK(played == NULL, "%s: Attach and PlayRange %s", cases[c].what, Text(played));
    }
    CHECK(FreeLibrary(library.module), "FreeLibrary");
}

/* ---- Two threads' first calls --------------------------------------------------------------- */

typedef NTSTATUS(NTAPI* LdrLockLoaderLockFn)(ULONG, ULONG*, ULONG_PTR*);
typedef NTSTATUS(NTAPI* LdrUnlockLoaderLockFn)(ULONG, ULONG_PTR);

typedef struct FirstCall {
    Library* library;
    HANDLE go;
    WaveObject* wave;
    DWORD wallMs;
    DWORD cpuMs;
} FirstCall;

static DWORD CpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    ULONGLONG k = ((ULONGLONG)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    ULONGLONG u = ((ULONGLONG)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (DWORD)((k + u) / 10000);
}

static DWORD WINAPI FirstCallThread(LPVOID context) {
    FirstCall* call = (FirstCall*)context;
    WaitForSingleObject(call->go, INFINITE);
    DWORD cpu = CpuMs(GetCurrentThread());
    DWORD start = GetTickCount();
    call->wave = Square(call->library, 1);
    call->wallMs = GetTickCount() - start;
    call->cpuMs = CpuMs(GetCurrentThread()) - cpu;
    return 0;
}

/* The first load's unload leaves its device's release to a thread, which the next load's first
 * call waits for before it makes a device. Holding the loader lock (which that thread needs to
 * start) for a while makes that wait long; the other thread's first call waits for the first's
 * creation meanwhile, and must sleep, not spin. */
static void FirstCalls(void) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    LdrLockLoaderLockFn lock =
        (LdrLockLoaderLockFn)(void (*)(void))GetProcAddress(ntdll, "LdrLockLoaderLock");
    LdrUnlockLoaderLockFn unlock =
        (LdrUnlockLoaderLockFn)(void (*)(void))GetProcAddress(ntdll, "LdrUnlockLoaderLock");
    CHECK(lock != NULL && unlock != NULL, "the loader lock's calls");
    if (lock == NULL || unlock == NULL) return;

    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    WaveObject* wave = Square(&library, 1);
    CHECK(wave != NULL, "a first device");
    if (wave != NULL) wave->Close(wave);

    FirstCall calls[2];
    HANDLE threads[2];
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (int i = 0; i < 2; ++i) {
        memset(&calls[i], 0, sizeof(calls[i]));
        calls[i].library = &library;
        calls[i].go = go;
        threads[i] = CreateThread(NULL, 0, FirstCallThread, &calls[i], 0, NULL);
    }
    Sleep(100); /* both threads are running, waiting for "go" */

    ULONG_PTR cookie = 0;
    CHECK(lock(0, NULL, &cookie) == 0, "LdrLockLoaderLock");
    CHECK(FreeLibrary(library.module), "FreeLibrary");
    CHECK(LoadTavi(&library), "LoadLibrary again");
    SetEvent(go);
    Sleep(1500);
    unlock(0, cookie);

    CHECK(WaitForMultipleObjects(2, threads, TRUE, 15000) == WAIT_OBJECT_0, "both calls return");
    for (int i = 0; i < 2; ++i) {
        printf("first call %d: %lu ms, %lu ms of CPU\n", i, (unsigned long)calls[i].wallMs,
               (unsigned long)calls[i].cpuMs);
        CHECK(calls[i].wave != NULL, "first call %d made a wave", i);
        if (calls[i].wave != NULL) calls[i].wave->Close(calls[i].wave);
        CloseHandle(threads[i]);
    }
    /* Both waited the most part of 1.5 s; a thread that spun spent about that much CPU. */
    for (int i = 0; i < 2; ++i) {
        CHECK(calls[i].wallMs >= 1000, "first call %d waited %lu ms", i,
              (unsigned long)calls[i].wallMs);
        CHECK(calls[i].cpuMs <= 250, "first call %d used %lu ms of CPU in %lu ms", i,
              (unsigned long)calls[i].cpuMs, (unsigned long)calls[i].wallMs);
    }
    CloseHandle(go);
    if (library.module != NULL) CHECK(FreeLibrary(library.module), "FreeLibrary at the end");
}

/* ---- Hostile WAVE files and names the AVI reader would search for ------------------------- */

static void HostileWav(const char* dir) {
    Library library;
    CHECK(LoadTavi(&library), "LoadLibrary");
    if (library.module == NULL) return;
    /* RIFF and "fmt " sizes of 0xFFFFFFF0 in 36 bytes. */
    static const unsigned char hostile[36] = {'R',  'I',  'F',  'F', 0xF0, 0xFF, 0xFF, 0xFF, 'W',
                                              'A',  'V',  'E',  'f', 'm',  't',  ' ',  0xF0, 0xFF,
                                              0xFF, 0xFF, 1,    0,   1,    0,    0x40, 0x1F, 0,
                                              0,    0x40, 0x1F, 0,   0,    1,    0,    8,    0};
    char path[MAX_PATH];
    snprintf(path, sizeof(path), "%s\\hostile.wav", dir);
    FILE* file = fopen(path, "wb");
    CHECK(file != NULL && fwrite(hostile, 1, sizeof(hostile), file) == sizeof(hostile), "write %s",
          path);
    if (file != NULL) fclose(file);
    CHECK(library.open(0, 0, path) == NULL, "the hostile WAV gives no wave");
    printf("alive after the hostile WAV\n");

    /* From a folder of its own, the AVI of the program's folder is not this name's file, but
     * the same file named as the current directory resolves it is. */
    char inner[MAX_PATH];
    snprintf(inner, sizeof(inner), "%s\\elsewhere", dir);
    CHECK(CreateDirectoryA(inner, NULL) || GetLastError() == ERROR_ALREADY_EXISTS, "a folder");
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    CHECK(SetCurrentDirectoryA(inner), "into %s", inner);
    WaveObject* elsewhere = library.open(0, 0, "mjpeg.avi");
    CHECK(elsewhere == NULL, "a relative name that is not in the current directory");
    if (elsewhere != NULL) elsewhere->Close(elsewhere);
    WaveObject* above = library.open(0, 0, "..\\mjpeg.avi");
    CHECK(above != NULL, "the same AVI by its name from here");
    if (above != NULL) above->Close(above);
    SetCurrentDirectoryA(previous);
    CHECK(FreeLibrary(library.module), "FreeLibrary");
}

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(Unhandled);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const char* scenario = argc > 1 ? argv[1] : "";
    printf("%d-bit host: %s\n", (int)(sizeof(void*) * 8), scenario);
    if (strcmp(scenario, "free-playing") == 0) {
        FreePlaying();
    } else if (strcmp(scenario, "child-handles") == 0) {
        ChildHandles(argv[0]);
    } else if (strcmp(scenario, "child") == 0) {
        Child();
    } else if (strcmp(scenario, "fp-unmasked") == 0) {
        FpUnmasked();
    } else if (strcmp(scenario, "first-calls") == 0) {
        FirstCalls();
    } else if (strcmp(scenario, "hostile-wav") == 0 && argc > 2) {
        HostileWav(argv[2]);
    } else {
        printf(
            "usage: host_scenarios free-playing|child-handles|fp-unmasked|first-calls|"
            "hostile-wav DIR\n");
        return 2;
    }
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
