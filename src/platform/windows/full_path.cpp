// The full path of a file name, as CreateFileA resolves it against the current directory.
#include "platform/platform.h"

namespace tavi::platform {

const char* FullPathOf(const char* name, char* buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0 || size > 0xFFFFFFFFu) return nullptr;
    const DWORD length = GetFullPathNameA(name, static_cast<DWORD>(size), buffer, nullptr);
    // 0 is a failure; a length of `size` or more is the room the path would need.
    if (length == 0 || length >= size) return nullptr;
    return buffer;
}

}  // namespace tavi::platform
