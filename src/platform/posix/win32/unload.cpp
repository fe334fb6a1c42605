// The library's unload step on Linux: what DllMain does at DLL_PROCESS_DETACH on Windows.
#include "platform/posix/win32/win32_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

__attribute__((destructor)) static void UnloadLibrary() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
