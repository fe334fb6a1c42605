// The release of the library's DirectSound object at FreeLibrary, away from the loader lock.
#include <cstdio>

#include "platform/platform.h"

namespace tavi::platform {

namespace {

// What an unload leaves to the next load of the library in the same process (the library's own
// memory is gone by then): which thread runs the release. A thread id with its creation time
// names one thread for good, even once its id is reused; no handle value is handed on.
struct Handover {
    DWORD threadId;
    FILETIME created;
    LONG pending;
};

// A page of the process's own, named after the process id: a child process has an id of its own
// and never sees its parent's. The first unload's handle keeps it for the rest of the process
// (one handle in all); later unloads and loads open it and close what they opened.
HANDLE OpenHandover(bool create) {
    char name[64];
    std::snprintf(name, sizeof(name), "Local\\tavi_sound.release.%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    if (!create) return OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Handover),
                              name);
}

Handover* MapHandover(HANDLE mapping) {
    return static_cast<Handover*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Handover)));
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace

// DllMain runs under the loader lock. Releasing the last reference to the DirectSound object
// ends the sound system's mixing thread and waits for it, and an ending thread takes the loader
// lock for its DLL_THREAD_DETACH calls: that wait never ends (under Wine, FreeLibrary stays
// blocked for good; Windows has the same rule that DllMain must not wait on a thread).
//
// So the release runs on a new thread whose start routine is the object's own Release. A
// COM method of no arguments and a thread start routine have one binary form (one pointer in,
// a 32-bit value out; stdcall on x86, the single convention on x64), so no code of this DLL
// ever runs on that thread, which is what makes starting it here safe:
//  - a thread created under the loader lock starts only once the lock is free (its
//    DLL_THREAD_ATTACH calls wait for it); by then this DLL may be unmapped, and it is not
//    needed;
//  - the code it runs lives in the module that implements the object, pinned here so that it
//    stays mapped even when this library was its last user (one pin per process, not per
//    load);
//  - nothing here waits for the thread: it ends by returning from Release, which joins the
//    mixing thread, so a load/unload cycle leaves no thread. Which thread it is, is left to
//    the next load of the library in this process (Handover): that load waits for it before it
//    makes a device, because the platform may share one device between objects and hand a new
//    one the device that the release is tearing down.
// If the module cannot be pinned or no thread can be made, the object is left to the end of
// the process rather than released under the lock.
void ReleaseAtUnload(IDirectSound* directSound) {
    // Slot 2 of every COM interface's table is IUnknown::Release.
    void* const* table = *reinterpret_cast<void* const* const*>(directSound);
    void* release = table[2];
    HMODULE owner = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCSTR>(release), &owner)) {
        return;
    }
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(release),
                                 directSound, 0, nullptr);
    if (thread == nullptr) return;
    Handover record;
    FILETIME ignored[3];
    record.threadId = GetThreadId(thread);
    record.pending =
        GetThreadTimes(thread, &record.created, &ignored[0], &ignored[1], &ignored[2]) != 0 &&
        record.threadId != 0;
    CloseHandle(thread);
    if (!record.pending) return;

    SetLastError(NO_ERROR);
    HANDLE mapping = OpenHandover(true);
    if (mapping == nullptr) return;
    // An existing page is the first unload's: this handle was only for the write.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    Handover* page = MapHandover(mapping);
    if (page != nullptr) {
        *page = record;
        UnmapViewOfFile(page);
    }
    if (existed) CloseHandle(mapping);
}

void AwaitEarlierRelease() {
    HANDLE mapping = OpenHandover(false);
    if (mapping == nullptr) return;
    Handover record;
    record.pending = 0;
    Handover* page = MapHandover(mapping);
    if (page != nullptr) {
        record = *page;
        page->pending = 0;
        UnmapViewOfFile(page);
    }
    CloseHandle(mapping);
    if (!record.pending) return;
    HANDLE thread =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, record.threadId);
    if (thread == nullptr) return;  // it has ended
    FILETIME created;
    FILETIME ignored[3];
    // Bounded: a release that is stuck costs this load a few seconds, never its device.
    if (GetThreadTimes(thread, &created, &ignored[0], &ignored[1], &ignored[2]) &&
        SameTime(created, record.created) &&
        GetProcessIdOfThread(thread) == GetCurrentProcessId()) {
        WaitForSingleObject(thread, 5000);
    }
    CloseHandle(thread);
}

}  // namespace tavi::platform
