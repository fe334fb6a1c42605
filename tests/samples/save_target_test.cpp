// The target path of a save: ReplaceExtension, and the file beside the target that replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/services.h"
#include "samples/samples.h"
#include "samples/scratch_files.h"

namespace tavi::test {
namespace {

// Checks the steps around a save's destination: building the target name in a buffer of
// kTargetPathBytes, then creating, moving and removing real files through the platform calls. The
// name tests walk tables of cases, with SCOPED_TRACE identifying the failing row. The file tests
// each own a ScratchDir, so entry counts can be compared exactly and leftovers go when the test
// ends, even after a failed ASSERT.
TEST(ReplaceExtension, ReplacesTheLastExtensionOfTheFileName) {
    struct Case {
        const char* source;
        const char* extension;
        const char* expected;
    };
    // The cut is at the last '.' after the last separator of either kind. In "a.b\\c.d/e" the name
    // is just "e", which has no '.', so ".WAV" is appended and both directory dots stay.
    const Case cases[] = {
        {"clip.wav", "WAV", "clip.WAV"},
        {"clip", "WAV", "clip.WAV"},
        {"clip.", "WAV", "clip.WAV"},
        {"take.1.pcm", "WAV", "take.1.WAV"},
        {".wav", "WAV", ".WAV"},
        {"", "WAV", ".WAV"},
        {"a.b", ".txt", "a.txt"},
        {"a.b", "", "a"},
        {"a.b", ".", "a"},
        {"a.b", "..x", "a..x"},  // one leading '.' is skipped, not more
        {"C:\\sounds\\clip.tmp", "WAV", "C:\\sounds\\clip.WAV"},
        // A '.' in a directory name starts no extension.
        {"dir.d/clip", "WAV", "dir.d/clip.WAV"},
        {"dir.d\\clip", "WAV", "dir.d\\clip.WAV"},
        {"dir.d/", "WAV", "dir.d/.WAV"},
        {"a.b/c.d", "WAV", "a.b/c.WAV"},
        {"a.b\\c.d/e", "WAV", "a.b\\c.d/e.WAV"},
        {"/tmp/x.y/z.tar.gz", "WAV", "/tmp/x.y/z.tar.WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        char dest[kTargetPathBytes];
        // With no NUL in the buffer beforehand, the comparison below can match only if the call
        // writes its own terminator.
        std::memset(dest, 'Z', sizeof(dest));
        EXPECT_EQ(ReplaceExtension(dest, c.source, c.extension), 1);
        EXPECT_STREQ(dest, c.expected);
    }
}

TEST(ReplaceExtension, NeverWritesPastItsBytes) {
    struct Case {
        std::string source;
        std::string extension;
        int expected;
    };
    // The limit counts base, '.', extension and NUL together, so 251 is the longest base that
    // still takes "WAV".
    const std::string base251(251, 'n');
    const Case cases[] = {
        {base251, "WAV", 1},  // 251 + ".WAV" + NUL = 256
        {base251 + ".wav", "WAV", 1},
        {base251 + "n", "WAV", 0},  // one byte too many
        {base251 + "n.wav", "WAV", 0},
        {std::string(250, 'n') + "." + std::string(300, 'e'), "WAV",
         1},                             // the long part is dropped
        {std::string(255, 'n'), "", 1},  // the base alone fills the bytes
        {std::string(256, 'n'), "", 0},
        {"a", std::string(253, 'x'), 1},  // "a." + 253 + NUL = 256
    };
    for (const Case& c : cases) {
        // Traces the length, since the long runs of one letter would be hard to tell apart.
        SCOPED_TRACE(c.source.size());
        // The destination sits inside a larger block so that a write past its end shows.
        char block[kTargetPathBytes + 64];
        std::memset(block, 'Z', sizeof(block));
        EXPECT_EQ(ReplaceExtension(block, c.source.c_str(), c.extension.c_str()), c.expected);
        // ASSERT stops at the first overwritten guard byte instead of reporting up to 64 of them.
        for (size_t i = kTargetPathBytes; i < sizeof(block); ++i) ASSERT_EQ(block[i], 'Z') << i;
        if (c.expected == 1) {
            EXPECT_LT(std::strlen(block), kTargetPathBytes);
        } else {
            // A refused call must not even leave an empty string, unlike TempPathBeside below,
            // which sets its buffer to "".
            EXPECT_EQ(block[0], 'Z') << "nothing written";
        }
    }
}

TEST(ReplaceExtension, NullPointersWriteNothing) {
    char dest[kTargetPathBytes] = "untouched";
    EXPECT_EQ(ReplaceExtension(nullptr, "a.b", "WAV"), 0);
    EXPECT_EQ(ReplaceExtension(dest, nullptr, "WAV"), 0);
    EXPECT_EQ(ReplaceExtension(dest, "a.b", nullptr), 0);
    EXPECT_STREQ(dest, "untouched");
}

// False for every failure of stat, not only for a missing file.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(SaveTarget, NewFileBesideTheTargetKeepsTheWaveExtension) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.Path("clip.WAV");
    char first[512];
    char second[512];
    ASSERT_TRUE(platform::TempPathBeside(target.c_str(), first, sizeof(first)));
    ASSERT_TRUE(platform::TempPathBeside(target.c_str(), second, sizeof(second)));
    // Both files exist at the same time, so two saves to one target must not share a name.
    EXPECT_STRNE(first, second);
    for (const char* made : {first, second}) {
        std::string name = made;
        // The scratch path must come first and no further '/' may follow, so the file lies
        // directly in the target's own directory. That keeps both on one file system, which a
        // plain rename needs.
        EXPECT_EQ(name.compare(0, dir.path().size() + 1, dir.path() + "/"), 0) << name;
        EXPECT_EQ(name.find('/', dir.path().size() + 1), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".WAV") << name;
        std::vector<uint8_t> bytes{1};
        ASSERT_TRUE(ReadBytes(name, &bytes)) << "created";
        EXPECT_TRUE(bytes.empty());
    }
    // Reserving a name beside the target must not create the target itself.
    EXPECT_FALSE(Exists(target));

    // A target name near the length limit still gets its file beside it.
    const std::string longTarget = dir.Path(std::string(250, 'n') + ".WAV");
    char beside[512];
    // The target name has 254 bytes and common file systems allow 255, so appending more than one
    // character to the whole name would fail here.
    ASSERT_TRUE(platform::TempPathBeside(longTarget.c_str(), beside, sizeof(beside)));
    // Removed at once so that the entry count below sees only the first two files.
    EXPECT_TRUE(platform::RemoveFile(beside));

    // A name that does not fit, or a directory that is not there: no file.
    char small[8];
    // Eight bytes cannot hold even "clip.WAV" with its NUL, which takes nine.
    EXPECT_FALSE(platform::TempPathBeside(target.c_str(), small, sizeof(small)));
    EXPECT_STREQ(small, "");
    char missing[512];
    EXPECT_FALSE(
        platform::TempPathBeside(dir.Path("none/clip.WAV").c_str(), missing, sizeof(missing)));
    // Only first and second remain, so the failed calls left no stray file behind.
    EXPECT_EQ(dir.Entries().size(), 2u);
    EXPECT_TRUE(platform::RemoveFile(first));
    EXPECT_TRUE(platform::RemoveFile(second));
    EXPECT_EQ(dir.Entries().size(), 0u);
}

TEST(SaveTarget, ReplaceMovesTheNewFileOverTheOld) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string from = dir.Path("new.WAV");
    const std::string to = dir.Path("old.WAV");
    ASSERT_TRUE(WriteBytes(from, {1, 2, 3}));
    ASSERT_TRUE(WriteBytes(to, {9, 9}));
    // The old target has different bytes and a different length, so the check below tells a full
    // replacement from an append or a refused move.
    ASSERT_TRUE(platform::MoveFileOver(from.c_str(), to.c_str()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadBytes(to, &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(Exists(from));

    // Nothing to move: the target stays.
    EXPECT_FALSE(platform::MoveFileOver(from.c_str(), to.c_str()));
    ASSERT_TRUE(ReadBytes(to, &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_TRUE(platform::RemoveFile(to.c_str()));
    EXPECT_FALSE(Exists(to));
    // Removing a file that is already gone reports false.
    EXPECT_FALSE(platform::RemoveFile(to.c_str()));
}

}  // namespace
}  // namespace tavi::test
