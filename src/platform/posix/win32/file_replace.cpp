// Replacing a file in one step on Linux: a new file beside the target, then rename(2) over it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/services.h"

namespace tavi::platform {
namespace {

std::atomic<uint32_t> tempCounter{0};

// A few letters that differ between processes, calls and moments; O_EXCL makes the name safe,
// this only makes a clash unlikely.
void UniqueTag(char tag[9]) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(now.tv_sec) << 20) ^
                 (static_cast<uint64_t>(tempCounter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 8; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        tag[i] = kLetters[x % (sizeof(kLetters) - 1)];
    }
    tag[8] = '\0';
}

}  // namespace

bool TempPathBeside(const char* target, char* out, size_t outSize) {
    if (target == nullptr || out == nullptr) return false;
    // The target's directory, so that the rename stays on one file system; a short name of its
    // own, so that a target name near the length limit still leaves room; and ".WAV" again,
    // the extension that picks the WAVE handler.
    const char* slash = std::strrchr(target, '/');
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[9];
        UniqueTag(tag);
        int length = snprintf(out, outSize, "%.*s.tavi-%s.WAV", directoryLength, target, tag);
        if (length < 0 || static_cast<size_t>(length) >= outSize) break;
        // 0666 under the umask, as any new file the user saves; O_EXCL never reuses a name.
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST) break;
    }
    if (outSize != 0) out[0] = '\0';
    return false;
}

bool MoveFileOver(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    // The bytes reach the disk before the name does, so that a crash leaves the old file or the
    // whole new one.
    int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    if (!synced) return false;
    return rename(from, to) == 0;
}

bool RemoveFile(const char* path) {
    return path != nullptr && unlink(path) == 0;
}

}  // namespace tavi::platform
