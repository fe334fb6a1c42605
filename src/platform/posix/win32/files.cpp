// Files, mappings and views: read-only access to regular files over the wing's read-only file,
// with the Win32 calls' own results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/posix/base/hooks.h"
#include "platform/posix/base/no_destructor.h"
#include "platform/posix/base/read_only_file.h"
#include "platform/posix/win32/win32_api.h"

namespace {

enum class Kind : uint32_t { kFile = 0x46494C45u, kMapping = 0x4D415050u };

// Every handle handed out is on one list, so that a stale or foreign value is refused instead
// of being followed.
struct Handle {
    Kind kind;
    int fd;
    uint64_t size;  // of the file when the mapping was made
    Handle* next;
};

struct View {
    const void* address;
    size_t length;
    View* next;
};

struct Registry {
    std::mutex mutex;
    Handle* handles = nullptr;
    View* views = nullptr;
};

Registry& TheRegistry() {
    static tavi::platform::NoDestructor<Registry> registry;  // calls may come during exit
    return registry.get();
}

Handle* NewHandle(Kind kind, int fd, uint64_t size) {
    Handle* handle = new (std::nothrow) Handle{kind, fd, size, nullptr};
    if (handle == nullptr) return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    handle->next = registry.handles;
    registry.handles = handle;
    return handle;
}

// The live handle behind `value`, or null; the caller holds the registry's lock.
Handle* FindHandle(Registry& registry, HANDLE value) {
    for (Handle* handle = registry.handles; handle != nullptr; handle = handle->next) {
        if (handle == value) return handle;
    }
    return nullptr;
}

const char* LedgerKind(Kind kind) {
    return kind == Kind::kFile ? "file handle" : "mapping handle";
}

bool Faulted(const char* call) {
    int32_t ignored = 0;
    return tavi::hooks::FaultHit(call, &ignored);
}

// Views start on the platform's allocation granularity, as on Windows.
const uint64_t kGranularity = 65536;

// The Win32 error of a failed open of `path`: a missing file is told from a missing folder on the
// way to it, as Windows tells them.
DWORD OpenError(const char* path, int error) {
    switch (error) {
        case ENOENT: {
            const char* slash = std::strrchr(path, '/');
            if (slash == nullptr || slash == path) return ERROR_FILE_NOT_FOUND;
            char folder[4096];
            const size_t length = static_cast<size_t>(slash - path);
            if (length >= sizeof(folder)) return ERROR_PATH_NOT_FOUND;
            std::memcpy(folder, path, length);
            folder[length] = '\0';
            struct stat info;
            return stat(folder, &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                     : ERROR_PATH_NOT_FOUND;
        }
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:  // Windows opens no folder as a file
        case ENODEV:  // nor a device or a pipe by a file's name
            return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

// Other processes keep reading, writing and deleting the file as they like: the share mode has
// nothing to refuse here.
extern "C" HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                              LPSECURITY_ATTRIBUTES /*securityAttributes*/,
                              DWORD creationDisposition, DWORD /*flagsAndAttributes*/,
                              HANDLE templateFile) {
    if (Faulted("CreateFileA")) return INVALID_HANDLE_VALUE;
    // Only what the library asks for: an existing file, opened for reading.
    if (fileName == nullptr || fileName[0] == '\0' || desiredAccess != GENERIC_READ ||
        creationDisposition != OPEN_EXISTING || templateFile != nullptr) {
        SetLastError(fileName != nullptr && fileName[0] == '\0' ? ERROR_PATH_NOT_FOUND
                                                                : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    uint64_t length = 0;
    tavi::platform::MapResult failure;
    int error = 0;
    int fd = tavi::platform::OpenRegularFile(fileName, &length, &failure, &error);
    if (fd < 0) {
        SetLastError(OpenError(fileName, error));
        return INVALID_HANDLE_VALUE;
    }
    Handle* handle = NewHandle(Kind::kFile, fd, 0);
    if (handle == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    tavi::hooks::LedgerAdd("file handle", 1);
    SetLastError(NO_ERROR);
    return handle;
}

extern "C" DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    Handle* handle = FindHandle(registry, file);
    struct stat info;
    if (handle == nullptr || handle->kind != Kind::kFile || fstat(handle->fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

extern "C" HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES /*attributes*/,
                                     DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                                     LPCSTR name) {
    if (Faulted("CreateFileMappingA")) return nullptr;
    if (protect != PAGE_READONLY || name != nullptr) return nullptr;
    int fd = -1;
    uint64_t size = 0;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        Handle* handle = FindHandle(registry, file);
        if (handle == nullptr || handle->kind != Kind::kFile) return nullptr;
        struct stat info;
        if (fstat(handle->fd, &info) != 0) return nullptr;
        size = static_cast<uint64_t>(info.st_size);
        uint64_t maximum = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
        // A read-only mapping cannot grow the file; a file of length 0 cannot be mapped at all.
        if (maximum > size) return nullptr;
        if (maximum != 0) size = maximum;
        if (size == 0) return nullptr;
        // The mapping keeps the file open after its handle is closed.
        fd = fcntl(handle->fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
    }
    Handle* mapping = NewHandle(Kind::kMapping, fd, size);
    if (mapping == nullptr) {
        close(fd);
        return nullptr;
    }
    tavi::hooks::LedgerAdd("mapping handle", 1);
    return mapping;
}

extern "C" LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh,
                                DWORD fileOffsetLow, size_t numberOfBytesToMap) {
    if (Faulted("MapViewOfFile")) return nullptr;
    if (desiredAccess != FILE_MAP_READ) return nullptr;
    uint64_t offset = (static_cast<uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
    void* address = nullptr;
    size_t length = 0;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        Handle* handle = FindHandle(registry, mapping);
        if (handle == nullptr || handle->kind != Kind::kMapping) return nullptr;
        if (offset % kGranularity != 0 || offset >= handle->size) return nullptr;
        uint64_t available = handle->size - offset;
        uint64_t wanted = numberOfBytesToMap == 0 ? available : numberOfBytesToMap;
        if (wanted > available || wanted > SIZE_MAX) return nullptr;
        length = static_cast<size_t>(wanted);
        // The view holds the file's bytes on its own, after the mapping's handle is closed, and
        // whatever another process does to the file; one that has shrunk since the mapping was
        // made gives no view, as a view never runs past its file on Windows.
        address = const_cast<void*>(
            tavi::platform::ViewFileRange(handle->fd, offset, length, false, nullptr));
        if (address == nullptr) return nullptr;
    }
    View* view = new (std::nothrow) View{address, length, nullptr};
    if (view == nullptr) {
        tavi::platform::ReleaseFileView(address, length);
        return nullptr;
    }
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        view->next = registry.views;
        registry.views = view;
    }
    tavi::hooks::LedgerAdd("view", 1);
    return address;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    Registry& registry = TheRegistry();
    View* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        for (View** link = &registry.views; *link != nullptr; link = &(*link)->next) {
            if ((*link)->address == baseAddress) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) return FALSE;
    tavi::platform::ReleaseFileView(found->address, found->length);
    delete found;
    tavi::hooks::LedgerAdd("view", -1);
    return TRUE;
}

extern "C" BOOL CloseHandle(HANDLE object) {
    Registry& registry = TheRegistry();
    Handle* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        for (Handle** link = &registry.handles; *link != nullptr; link = &(*link)->next) {
            if (*link == object) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) return FALSE;
    close(found->fd);
    tavi::hooks::LedgerAdd(LedgerKind(found->kind), -1);
    delete found;
    return TRUE;
}
