// Device GUIDs: name-based, stable, and their SHA-1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/posix/output/guid.h"

namespace tavi::test {
namespace {

TEST(DeviceGuids, NameBasedAndStable) {
    GUID a = tavi::output::NameGuid("alsa_output.pci-0000_00_1f.3.analog-stereo");
    GUID b = tavi::output::NameGuid("alsa_output.pci-0000_00_1f.3.analog-stereo");
    GUID c = tavi::output::NameGuid("alsa_output.pci-0000_00_1f.3.hdmi-stereo");
    EXPECT_TRUE(tavi::output::SameGuid(a, b));
    EXPECT_FALSE(tavi::output::SameGuid(a, c));
    EXPECT_EQ(a.Data3 >> 12, 5);         // version 5
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);  // RFC 4122 variant
    // SHA-1 of "abc", the standard's own example.
    uint8_t digest[20];
    tavi::output::Sha1("abc", 3, digest);
    const uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(std::memcmp(digest, expected, 20), 0);
    // And a message that needs a second padding block.
    const char* longer = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    tavi::output::Sha1(longer, std::strlen(longer), digest);
    const uint8_t expected2[20] = {0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
                                   0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1};
    EXPECT_EQ(std::memcmp(digest, expected2, 20), 0);
}

}  // namespace
}  // namespace tavi::test
