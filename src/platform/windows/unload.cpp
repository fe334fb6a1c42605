// The release of the library's DirectSound object at FreeLibrary, away from the loader lock.
#include <cstdio>

#include "platform/platform.h"

namespace tavi::platform {

namespace {
// The release thread's handle, as this process's environment carries it from one load of the
// library to the next (the library's own memory is gone by then).
constexpr char kReleaseVariable[] = "TAVI_SOUND_RELEASE_THREAD";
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
//    mixing thread, so a load/unload cycle leaves no thread. Its handle is left to the next
//    load of the library in the process environment (kReleaseVariable): that load waits for it
//    before it makes a device, because the platform may share one device between objects and
//    hand a new one the device that the release is tearing down.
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
    char value[32];
    std::snprintf(value, sizeof(value), "%p", static_cast<void*>(thread));
    if (!SetEnvironmentVariableA(kReleaseVariable, value)) CloseHandle(thread);
}

void AwaitEarlierRelease() {
    char value[32];
    DWORD length = GetEnvironmentVariableA(kReleaseVariable, value, sizeof(value));
    if (length == 0 || length >= sizeof(value)) return;
    SetEnvironmentVariableA(kReleaseVariable, nullptr);
    void* handle = nullptr;
    if (std::sscanf(value, "%p", &handle) != 1 || handle == nullptr) return;
    // Bounded: a release that is stuck costs this load a few seconds, never its device.
    WaitForSingleObject(static_cast<HANDLE>(handle), 5000);
    CloseHandle(static_cast<HANDLE>(handle));
}

}  // namespace tavi::platform
