// A buffer's bytes on both sides of the huge-page threshold: zeroed, writable to the last byte,
// and a large one on a huge-page boundary.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/posix/dsound/sound_memory.h"

namespace tavi::test {
namespace {

using dsound::kHugePage;

TEST(SoundMemory, SizesAroundTheHugePageThreshold) {
    const struct {
        const char* name;
        DWORD bytes;
        bool huge;
    } cases[] = {
        {"smallest buffer", 4, false},
        {"one byte under", static_cast<DWORD>(kHugePage - 1), false},
        {"exactly one huge page", static_cast<DWORD>(kHugePage), true},
        {"a huge page and a byte", static_cast<DWORD>(kHugePage + 1), true},
        {"odd size past two", static_cast<DWORD>(2 * kHugePage + 4097), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dsound::InHugePages(c.bytes), c.huge);
        uint8_t* data = dsound::AllocateSound(c.bytes);
        ASSERT_NE(data, nullptr);
        if (c.huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kHugePage, 0u);
        }
        bool zero = true;
        for (DWORD i = 0; i < c.bytes; i += 4093) zero = zero && data[i] == 0;
        EXPECT_TRUE(zero && data[c.bytes - 1] == 0);
        data[0] = 1;
        data[c.bytes - 1] = 2;  // the last byte is the buffer's
        dsound::ReleaseSound(data, c.bytes);
    }
    dsound::ReleaseSound(nullptr, 16);
}

}  // namespace
}  // namespace tavi::test
