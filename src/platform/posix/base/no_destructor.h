// An object made on first use in the library's own static storage and never destroyed.
#pragma once

#include <new>
#include <utility>

namespace tavi::platform {

// For the tables that calls reach from any thread, late ones at process exit included: the
// object outlives static destruction, yet takes no heap block, so unloading the library (which
// unmaps its storage) leaves nothing behind. What the object allocates itself is given back by
// its room's unload step. Use as a function-local static, whose first use is thread-safe.
template <typename T>
class NoDestructor {
  public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tavi::platform
