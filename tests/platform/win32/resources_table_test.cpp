// The resources that this test program embeds (tests/sources/tests.cmake), found as Windows
// finds a program's resources.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/win32/resources.h"
#include "platform/posix/testing/testing.h"
#include "sources/fixtures.h"
#include "sources/temp_dir.h"

namespace tavi::test {
namespace {

// Looks up resources embedded in the running program and compares their bytes with the data files
// in the source tree. A name and type go through FindResourceA to an HRSRC, which LoadResource and
// LockResource turn into a pointer and SizeofResource into a length. The tests cover how names and
// types match, which modules and handles are refused, and that repeated lookups lead to the same
// memory.
Bytes DataFile(const char* name) {
    return ReadAll(TestSourceDir() + "/tests/sources/data/" + name);
}

// LockResource gives a bare pointer, so the length has to come from SizeofResource on the same
// HRSRC. A failed lock gives empty Bytes.
Bytes ResourceBytes(HRSRC resource) {
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(loaded));
    if (bytes == nullptr) return Bytes();
    return Bytes(bytes, bytes + SizeofResource(nullptr, resource));
}

TEST(Resources, NamesAreMatchedAsWindowsMatchesThem) {
    const struct {
        const char* what;
        LPCSTR name;
        LPCSTR type;
        const char* file;  // null: not found
    } cases[] = {
        {"exact", "CHIME", "WAV", "chime.wav"},
        {"any case", "cHiMe", "wav", "chime.wav"},
        {"numeric id as #7", "#7", "WAV", "seven.wav"},
        {"numeric id as MAKEINTRESOURCE", MAKEINTRESOURCEA(7), "WAV", "seven.wav"},
        {"#007 is 7 as well", "#007", "WAV", "seven.wav"},
        {"a name is not an id", "7", "WAV", nullptr},
        {"#CHIME is no id", "#CHIME", "WAV", nullptr},
        {"another id", MAKEINTRESOURCEA(8), "WAV", nullptr},
        {"another type", "CHIME", "WAVE", nullptr},
        {"unknown name", "GONG", "WAV", nullptr},
        {"prefix of a name", "CHIM", "WAV", nullptr},
    };
    for (const auto& c : cases) {
        // Traces the description, not the name: MAKEINTRESOURCEA(7) is the number 7 in a pointer's
        // place and would crash if read as a string.
        SCOPED_TRACE(c.what);
        HRSRC found = FindResourceA(nullptr, c.name, c.type);
        if (c.file == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        Bytes expected = DataFile(c.file);
        // Without this, a data file that read as empty would match the empty Bytes of a failed
        // lock.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ResourceBytes(found), expected);
    }
}

TEST(Resources, OnlyTheMainProgramsModuleIsSearched) {
    int self = 0;
    // The address of a local is non-null but was never given out as a module, a resource or loaded
    // data; it stands in for each of them below.
    HMODULE other = reinterpret_cast<HMODULE>(&self);
    EXPECT_EQ(FindResourceA(other, "CHIME", "WAV"), nullptr);
    HRSRC found = FindResourceA(nullptr, "CHIME", "WAV");
    ASSERT_NE(found, nullptr);
    // The resource itself is valid, so the wrong module alone makes this and the size call fail.
    EXPECT_EQ(LoadResource(other, found), nullptr);
    EXPECT_EQ(SizeofResource(other, found), 0u);
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&self)), nullptr) << "not a resource";
    EXPECT_EQ(LockResource(&self), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, nullptr, "WAV"), nullptr);
}

TEST(Resources, TheBytesStayWhereTheProgramHoldsThem) {
    HRSRC found = FindResourceA(nullptr, "chime", "WAV");
    ASSERT_NE(found, nullptr);
    const void* first = LockResource(LoadResource(nullptr, found));
    // A separate lookup under another spelling: equal pointers show that loading makes no fresh
    // copy.
    const void* second =
        LockResource(LoadResource(nullptr, FindResourceA(nullptr, "CHIME", "WAV")));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace tavi::test
