// The one seam between the library's core and the platform. The core includes this header and
// nothing of the system's: on Windows it brings the real SDK, elsewhere our own stand-ins that
// answer to the same names.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <vfw.h>
#include <msacm.h>
#else
#include "platform/posix/win32/win32_api.h"
#include "platform/posix/winmm/winmm_api.h"
#include "platform/posix/dsound/dsound_api.h"
#include "platform/posix/avifile/avifile_api.h"
#include "platform/posix/msacm/msacm_api.h"
#endif

#include "platform/services.h"

namespace tavi::platform {

// Gives up the library's DirectSound object when the library is unloaded, while the loader's
// lock is held. On Windows the release runs later, on a thread of its own; the stand-ins wait
// for nothing that an unload holds, and release at once.
// Before a device is made: waits until a release that an earlier load of the library left
// running has finished, so that the platform never hands out a device that is going away.
// FullPathOf: the name of a file as the calls that open files by name resolve it against the
// current directory, for a call that would search further; null when it cannot be had. On
// Windows it is written to `buffer` (kFullPathBytes will do); the stand-ins search nowhere else
// and take the name as it is.
constexpr size_t kFullPathBytes = 260;
// AviStreamBytes: the bytes of the chunks of stream `index` (open as `stream`) of the AVI file at
// `path`, each chunk counted once, which no read of that stream may pass; UINT64_MAX where the
// platform's reader keeps within them itself (the stand-in), 0 when there are none. Windows'
// reader reads a stream by its index, repeated entries and all, and ends the process on a read
// past its bytes.
#if defined(_WIN32)
void ReleaseAtUnload(IDirectSound* directSound);
void AwaitEarlierRelease();
const char* FullPathOf(const char* name, char* buffer, size_t size);
uint64_t AviStreamBytes(const char* path, unsigned index, PAVISTREAM stream);
#else
inline uint64_t AviStreamBytes(const char*, unsigned, PAVISTREAM) {
    return UINT64_MAX;
}
inline const char* FullPathOf(const char* name, char*, size_t) {
    return name;
}
inline void ReleaseAtUnload(IDirectSound* directSound) {
    directSound->Release();
}
inline void AwaitEarlierRelease() {}
#endif

}  // namespace tavi::platform
