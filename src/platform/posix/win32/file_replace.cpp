// Replacing a file in one step on Linux: a new file beside the target, then rename(2) over it;
// or, where no file can be made beside it, the target itself written in place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/base/hooks.h"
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

bool Faulted(const char* call) {
    int32_t ignored = 0;
    return tavi::hooks::FaultHit(call, &ignored);
}

// The new file takes the old one's owner and group where the process may give them, and its
// permission bits. When the group cannot be kept its bits are dropped, so that a private file
// never opens to another group; when even the bits cannot be set, the file stays 0600.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 0777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(070);
    }
    return fchmod(fd, mode) == 0;
}

// Where no file can be made beside the target, a regular file at the target that this process
// may write is written in place. A symbolic link is never followed: it would redirect the save.
bool WritableInPlace(const char* target) {
    struct stat info;
    if (lstat(target, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    int fd = open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

bool TempPathBeside(const char* target, char* out, size_t outSize) {
    if (target == nullptr || out == nullptr) return false;
    struct stat old;
    const bool replacing = lstat(target, &old) == 0 && S_ISREG(old.st_mode);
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
        // A new file: 0666 under the umask, as any file the user saves. A replacement starts
        // private and then takes the old file's bits. O_EXCL never reuses a name.
        int fd = -1;
        if (Faulted("temp file open")) {
            errno = EACCES;
        } else {
            fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        }
        if (fd >= 0) {
            if (replacing) TakeOwnerAndMode(fd, old);
            close(fd);
            return true;
        }
        if (errno != EEXIST) {
            if (replacing && std::strlen(target) < outSize && WritableInPlace(target)) {
                std::memcpy(out, target, std::strlen(target) + 1);
                return true;
            }
            break;
        }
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
    bool synced;
    if (Faulted("fsync")) {
        synced = false;
    } else {
        synced = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    }
    close(fd);
    if (!synced) return false;
    // A file written in place is where it belongs already.
    if (std::strcmp(from, to) == 0) return true;
    if (Faulted("rename")) return false;
    return rename(from, to) == 0;
}

bool RemoveFile(const char* path) {
    if (path == nullptr || Faulted("unlink")) return false;
    return unlink(path) == 0;
}

}  // namespace tavi::platform
