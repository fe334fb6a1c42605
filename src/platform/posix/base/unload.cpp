// The library's unload step on Linux: what DllMain does at DLL_PROCESS_DETACH on Windows.
#include "platform/posix/base/unload.h"

#include "platform/posix/base/hooks.h"
#include "platform/posix/win32/win32_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The timer thread ends first (no tick may run while the device goes), then the device (its
// outputs stop with it) and the drivers; then the tables that every call may reach are emptied.
// They stay usable: a late call at process exit finds them empty, and an unload (dlclose)
// leaves nothing of the library behind.
__attribute__((destructor)) static void UnloadLibrary() {
    tavi::winmm::ReleaseTimerService();
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    tavi::output::ReleaseDrivers();
    tavi::hooks::ReleaseTables();
}
