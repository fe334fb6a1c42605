// What the core needs from the platform beyond the Windows API's own calls. Each platform's side
// lives in platform/posix or platform/windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi::platform {

// A short lock shared by a wave's service tick and the host's calls on that wave. It lives in
// the wave's zeroed state: all-zero bytes are an unlocked lock, and it needs no destruction.
// Not recursive; a holder makes a few calls at most and never waits for a timer callback.
struct WaveLock {
    alignas(8) volatile uint32_t word;
};

void WaveLockAcquire(WaveLock* lock);
void WaveLockRelease(WaveLock* lock);

class WaveLockGuard {
  public:
    explicit WaveLockGuard(WaveLock* lock) : lock_(lock) { WaveLockAcquire(lock_); }
    ~WaveLockGuard() { WaveLockRelease(lock_); }
    WaveLockGuard(const WaveLockGuard&) = delete;
    WaveLockGuard& operator=(const WaveLockGuard&) = delete;

  private:
    WaveLock* lock_;
};

}  // namespace tavi::platform

namespace tavi::platform {

// Saving a file without losing the old one: write a new file beside the target, then move it
// over the target in one step.

// Creates a new, empty file in the directory of `target`, with a name of its own that still
// ends in ".WAV", and writes that name to `out`. False when no such file can be made or the
// name does not fit in `outSize` bytes. Where no file can be made beside an existing target
// that the process may write (a directory that refuses new files; on Windows also a temp name
// past MAX_PATH), `out` is the target itself: the save writes it in place, as a plain
// remove-and-create would; never where the disk is full, a quota is spent or the disk fails,
// since a save written in place that then fails loses the old file. Then `*diskFull`, where
// given, says whether a full disk or quota was the reason.
bool TempPathBeside(const char* target, char* out, size_t outSize, bool* diskFull = nullptr);
// Moves `from` over `to` in one step: `to` is either the old file or the whole new one. A name
// moved onto itself (a save in place) stays as it is. What TempPathBeside held for `from` is let
// go.
bool MoveFileOver(const char* from, const char* to);
// Deletes a file; false when it could not be deleted (or did not exist). Of a file that
// TempPathBeside made, only that file is deleted, and what it held for it is let go.
bool RemoveFile(const char* path);
// Lets go of what TempPathBeside held for `path` (a target to be written in place, whose save
// failed) and leaves the file as it is.
void ForgetTempPath(const char* path);

}  // namespace tavi::platform

namespace tavi::platform {

// Room for why this thread's last decode ended short of its stream, for the tool to read after
// an open: per thread and in plain storage (no destructor keeps the library loaded). Null where
// nothing reads it (the Windows build has no tool), and the decode then writes nothing.
constexpr size_t kDecodeStopBytes = 192;
char* DecodeStopText();

}  // namespace tavi::platform
