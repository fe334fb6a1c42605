// The library's unload step on Linux: what DllMain does at DLL_PROCESS_DETACH on Windows.
#include "platform/posix/win32/unload.h"

#include "platform/posix/win32/win32_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The device goes first (its outputs stop with it), then the timer thread; then the tables that
// every call may reach are emptied. They stay usable: a late call at process exit finds them
// empty, and an unload (dlclose) leaves nothing of the library behind.
__attribute__((destructor)) static void UnloadLibrary() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    tavi::winmm::ReleaseTimerService();
    tavi::output::ReleaseDrivers();
    tavi::testing::ReleaseTables();
}
