// Replacing a file in one step on Linux: a new file beside the target, written through the
// descriptor that made it and renamed over the target; or, where no file can be made beside it,
// the target itself written in place through a descriptor that is checked to hold it. No name
// is opened twice, so no link that another user plants meanwhile is ever followed.
#include "platform/posix/win32/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/posix/base/hooks.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/services.h"

namespace tavi::platform {
namespace {

std::atomic<uint32_t> tempCounter{0};

// A file that TempPathBeside made (or a target it will write in place), held open from then on.
// A table of its own, so that a save allocates nothing before it writes: as many saves at once
// as it has rows.
struct Created {
    bool used;
    char path[320];  // as TempPathBeside wrote it
    char name[32];   // its name in its directory
    int fd;          // open for writing
    int directory;   // the directory it lies in
    bool inPlace;    // the target itself
    dev_t device;
    ino_t inode;
};

struct CreatedFiles {
    std::mutex mutex;
    Created rows[32] = {};
};

CreatedFiles& TheCreated() {
    static NoDestructor<CreatedFiles> files;
    return files.get();
}

bool Hold(const char* path, int fd, int directory, const char* name, bool inPlace) {
    struct stat info;
    if (std::strlen(path) >= sizeof(Created::path) || std::strlen(name) >= sizeof(Created::name) ||
        fstat(fd, &info) != 0)
        return false;
    CreatedFiles& files = TheCreated();
    std::lock_guard<std::mutex> guard(files.mutex);
    for (Created& row : files.rows) {
        if (row.used) continue;
        row.directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
        if (row.directory < 0) return false;
        row.used = true;
        std::strcpy(row.path, path);
        std::strcpy(row.name, name);
        row.fd = fd;
        row.inPlace = inPlace;
        row.device = info.st_dev;
        row.inode = info.st_ino;
        return true;
    }
    return false;
}

// Takes the row for `path` off the table into *out; false when there is none.
bool Unhold(const char* path, Created* out) {
    CreatedFiles& files = TheCreated();
    std::lock_guard<std::mutex> guard(files.mutex);
    for (Created& row : files.rows) {
        if (!row.used || std::strcmp(row.path, path) != 0) continue;
        *out = row;
        row.used = false;
        return true;
    }
    return false;
}

void Forget(const Created& created) {
    close(created.fd);
    close(created.directory);
}

// Whether `name` in `directory` is the file itself, not whatever another user put there since.
bool NameHolds(int directory, const char* name, dev_t device, ino_t inode) {
    struct stat info;
    return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == device && info.st_ino == inode;
}

// The directory of `target` (up to its last '/'), opened once for every step of the save.
int OpenDirectoryOf(const char* target, const char** name) {
    const char* slash = std::strrchr(target, '/');
    *name = slash != nullptr ? slash + 1 : target;
    if (slash == nullptr) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (slash == target) return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char directory[4096];
    const size_t length = static_cast<size_t>(slash - target);
    if (length >= sizeof(directory)) return -1;
    std::memcpy(directory, target, length);
    directory[length] = '\0';
    return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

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

// A test that fails the temp's open may arm the errno it gives; a plain failure is a directory
// that refuses new files.
bool FaultedOpen(int* error) {
    int32_t armed = 0;
    if (!tavi::hooks::FaultHit("temp file open", &armed)) return false;
    *error = armed > 0 && armed < 4096 ? armed : EACCES;
    return true;
}

// The errors of a directory that refuses new files where its files may still be written. A
// full disk, a spent quota or an I/O error refuse the save instead: written in place, the
// target would be lost halfway.
bool DirectoryRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM;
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
// may write is written in place: the descriptor, opened without following a link, must hold the
// very file that was examined. -1 otherwise.
int OpenInPlace(int directory, const char* name, const struct stat& examined) {
    int fd = openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_dev != examined.st_dev ||
        held.st_ino != examined.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

// Puts the file written at `targetName` in one step, and makes sure that what stands there then
// is that file: a link swapped in at the file's name in the moment after the check is moved
// back, and the target stays as it was. An exchange can be undone, a plain rename over the
// target cannot; a file system without exchanges gets the rename and the check after it.
bool Replace(const Created& created, const char* targetName) {
    const int dir = created.directory;
    struct stat info;
    const bool targetThere = fstatat(dir, targetName, &info, AT_SYMLINK_NOFOLLOW) == 0;
    // A file never replaces a directory, as rename(2) refuses.
    if (targetThere && S_ISDIR(info.st_mode)) return false;
    const unsigned flags = targetThere ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(dir, created.name, dir, targetName, flags) == 0) {
        if (NameHolds(dir, targetName, created.device, created.inode)) {
            // The old target now has the file's name.
            if (targetThere) unlinkat(dir, created.name, 0);
            return true;
        }
        renameat2(dir, targetName, dir, created.name, flags);
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (renameat(dir, created.name, dir, targetName) != 0) return false;
    if (NameHolds(dir, targetName, created.device, created.inode)) return true;
    // Swapped in the moment between the check and the rename: what now stands at the target
    // is not the save, and a link there is taken away again.
    if (fstatat(dir, targetName, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))
        unlinkat(dir, targetName, 0);
    return false;
}

}  // namespace

bool TempPathBeside(const char* target, char* out, size_t outSize, bool* diskFull) {
    if (diskFull != nullptr) *diskFull = false;
    if (target == nullptr || out == nullptr) return false;
    if (outSize != 0) out[0] = '\0';
    const char* targetName = nullptr;
    int directory = OpenDirectoryOf(target, &targetName);
    if (directory < 0) return false;
    struct stat old;
    const bool replacing =
        fstatat(directory, targetName, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    // The target's directory, so that the rename stays on one file system; a short name of its
    // own, so that a target name near the length limit still leaves room; and ".WAV" again,
    // the extension that picks the WAVE handler.
    const int directoryLength = static_cast<int>(targetName - target);
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        char tag[9];
        UniqueTag(tag);
        char name[32];
        snprintf(name, sizeof(name), ".tavi-%s.WAV", tag);
        int length = snprintf(out, outSize, "%.*s%s", directoryLength, target, name);
        if (length < 0 || static_cast<size_t>(length) >= outSize) break;
        // A new file: 0666 under the umask, as any file the user saves. A replacement starts
        // private and then takes the old file's bits. O_EXCL never reuses a name or follows a
        // link; the descriptor is the one the file is written through.
        int fd = -1;
        int error = 0;
        if (!FaultedOpen(&error)) {
            fd = openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        replacing ? 0600 : 0666);
            error = errno;
        }
        if (fd >= 0) {
            if (replacing) TakeOwnerAndMode(fd, old);
            made = Hold(out, fd, directory, name, false);
            if (!made) {
                unlinkat(directory, name, 0);
                close(fd);
                break;
            }
            continue;
        }
        if (error != EEXIST) {
            if (DirectoryRefusesNewFiles(error) && replacing && std::strlen(target) < outSize) {
                int inPlace = OpenInPlace(directory, targetName, old);
                if (inPlace >= 0) {
                    std::memcpy(out, target, std::strlen(target) + 1);
                    made = Hold(out, inPlace, directory, targetName, true);
                    if (!made) close(inPlace);
                    continue;
                }
            }
            if (diskFull != nullptr) *diskFull = error == ENOSPC || error == EDQUOT;
            break;
        }
    }
    close(directory);
    if (!made && outSize != 0) out[0] = '\0';
    return made;
}

int TakeCreatedFile(const char* path) {
    if (path == nullptr) return -1;
    CreatedFiles& files = TheCreated();
    std::lock_guard<std::mutex> guard(files.mutex);
    for (const Created& row : files.rows) {
        if (!row.used || std::strcmp(row.path, path) != 0) continue;
        if (row.inPlace && ftruncate(row.fd, 0) != 0) return -1;
        return fcntl(row.fd, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

bool MoveFileOver(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    Created created;
    if (!Unhold(from, &created)) {
        // Not a file of ours: moved by its names.
        if (Faulted("rename")) return false;
        return std::strcmp(from, to) == 0 || rename(from, to) == 0;
    }
    // The bytes reach the disk before the name does, so that a crash leaves the old file or the
    // whole new one.
    bool moved;
    if (Faulted("fsync")) {
        moved = false;
    } else {
        moved = fsync(created.fd) == 0 || errno == EINVAL || errno == EROFS;
    }
    const char* slash = std::strrchr(to, '/');
    const char* targetName = slash != nullptr ? slash + 1 : to;
    if (moved && !created.inPlace) {
        // The name must still be the file written: another user who may write the directory
        // can have put a link of theirs in its place, and a rename would move that over the
        // target. The file written is then lost, and the target stays as it was.
        moved = NameHolds(created.directory, created.name, created.device, created.inode) &&
                !Faulted("rename") && Replace(created, targetName);
    }
    Forget(created);
    return moved;
}

bool RemoveFile(const char* path) {
    if (path == nullptr || Faulted("unlink")) return false;
    Created created;
    if (!Unhold(path, &created)) return unlink(path) == 0;
    // A target written in place is the user's file; of a new file only its own name goes.
    bool removed = false;
    if (!created.inPlace &&
        NameHolds(created.directory, created.name, created.device, created.inode)) {
        removed = unlinkat(created.directory, created.name, 0) == 0;
    }
    Forget(created);
    return removed;
}

void ForgetTempPath(const char* path) {
    if (path == nullptr) return;
    Created created;
    if (Unhold(path, &created)) Forget(created);
}

}  // namespace tavi::platform
