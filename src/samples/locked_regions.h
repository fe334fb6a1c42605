// One lock of a whole wave buffer from its start, and reads that stay inside what it returned.
#pragma once

#include <cstdint>
#include <cstring>

#include "front/status.h"

namespace tavi {

struct LockedRegions {
    const uint8_t* region1 = nullptr;
    uint64_t bytes1 = 0;
    const uint8_t* region2 = nullptr;
    uint64_t bytes2 = 0;

    // Locks `bytes` bytes from offset 0 with no flags; false when the lock fails.
    bool LockWhole(IDirectSoundBuffer* buffer, uint32_t bytes) {
        if (buffer->Lock(0, bytes, &raw1_, &rawBytes1_, &raw2_, &rawBytes2_, 0) != DS_OK)
            return false;
        region1 = static_cast<const uint8_t*>(raw1_);
        bytes1 = region1 != nullptr ? rawBytes1_ : 0;
        region2 = static_cast<const uint8_t*>(raw2_);
        bytes2 = region2 != nullptr ? rawBytes2_ : 0;
        return true;
    }

    // Gives both regions back exactly as the lock returned them.
    Status Unlock(IDirectSoundBuffer* buffer) {
        return MessageForResult(buffer->Unlock(raw1_, rawBytes1_, raw2_, rawBytes2_));
    }

    uint64_t Total() const { return bytes1 + bytes2; }

    // Copies `count` bytes from buffer offset `offset`, the second region continuing the first;
    // false, copying nothing, when they are not all inside the locked data.
    bool Gather(uint64_t offset, uint8_t* to, uint64_t count) const {
        if (offset > Total() || count > Total() - offset) return false;
        CopyOut(offset, to, count);
        return true;
    }

    // Copies `count` bytes from buffer offset `offset` to `to` as far as they lie inside the
    // locked data, and returns how many that was: always a leading part of the `count`.
    uint64_t CopyOut(uint64_t offset, uint8_t* to, uint64_t count) const {
        uint64_t done = 0;
        if (offset < bytes1) {
            const uint64_t first = count < bytes1 - offset ? count : bytes1 - offset;
            std::memcpy(to, region1 + offset, static_cast<size_t>(first));
            to += first;
            offset += first;
            count -= first;
            done = first;
        }
        if (count == 0 || offset - bytes1 >= bytes2) return done;
        const uint64_t inSecond = offset - bytes1;
        const uint64_t second = count < bytes2 - inSecond ? count : bytes2 - inSecond;
        std::memcpy(to, region2 + inSecond, static_cast<size_t>(second));
        return done + second;
    }

  private:
    LPVOID raw1_ = nullptr;
    LPVOID raw2_ = nullptr;
    DWORD rawBytes1_ = 0;
    DWORD rawBytes2_ = 0;
};

}  // namespace tavi
