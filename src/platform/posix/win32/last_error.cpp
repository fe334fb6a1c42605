// The thread's last error code, which CreateFileA and GetFileSize set.
#include "platform/posix/win32/win32_api.h"

namespace {
thread_local DWORD lastError = NO_ERROR;
}  // namespace

extern "C" DWORD GetLastError() {
    return lastError;
}

extern "C" void SetLastError(DWORD error) {
    lastError = error;
}
