// The file, mapping and view stand-ins: read-only regular files, Win32's results for the rest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/testing/testing.h"
#include "sources/temp_dir.h"

namespace tavi::test {
namespace {

// Runs the file, mapping and view calls on real files in a temporary directory and checks what
// they refuse as well as what they return. Each test writes its files through dir_, opens them
// with Open, whose defaults ask for an existing file for reading, and passes the handle on to the
// mapping and view calls. TearDown then expects an empty ledger report, so a test has to close and
// unmap whatever it obtained.
class FilesTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(tavi::testing::LedgerReport(), ""); }

    HANDLE Open(const std::string& path, DWORD access = GENERIC_READ,
                DWORD disposition = OPEN_EXISTING) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    }

    TempDir dir_;
};

TEST_F(FilesTest, OpensOnlyExistingRegularFilesForReading) {
    std::string file = dir_.Write("a.bin", Ramp(10));
    mkdir((dir_.path() + "/sub").c_str(), 0700);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // CreateFileA that waited would hang the test, not fail it.
    mkfifo((dir_.path() + "/fifo").c_str(), 0600);
    EXPECT_EQ(Open(dir_.path() + "/fifo"), INVALID_HANDLE_VALUE)
        << "and without waiting for a writer";
    EXPECT_EQ(Open(dir_.path() + "/none"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(dir_.path() + "/sub"), INVALID_HANDLE_VALUE);
    // Exists and can be read, so only its being a device can refuse it.
    EXPECT_EQ(Open("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(""), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(file, GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(file, GENERIC_READ, 1 /* CREATE_NEW */), INVALID_HANDLE_VALUE);

    HANDLE handle = Open(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(tavi::testing::LedgerLive("file handle"), 1);
    // Starts nonzero so that the 0 expected below can only have been written by GetFileSize.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(handle, &high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(handle)) << "a handle closes once";
    EXPECT_EQ(GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST_F(FilesTest, TheViewOutlivesBothHandles) {
    // Longer than 64 KB, so that a view at the first nonzero aligned offset, 65536, still has
    // 134464 bytes to draw its 1000 from.
    Bytes bytes = Ramp(200000, 3);
    HANDLE file = Open(dir_.Write("big.bin", bytes));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_TRUE(CloseHandle(file));
    // A length of 0 maps from the offset to the end of the mapping; the comparison below reads all
    // 200000 bytes.
    void* whole = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    void* tail = MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 1000);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr)
        << "offsets are 64 KB aligned";
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 200001), nullptr)
        << "not past the mapping";
    // With this both handles are closed before a byte is read through either view, so the
    // comparisons depend on the views alone.
    EXPECT_TRUE(CloseHandle(mapping));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(0, std::memcmp(whole, bytes.data(), bytes.size()));
    EXPECT_EQ(0, std::memcmp(tail, bytes.data() + 65536, 1000));
    // Two, not four: the refused calls above left nothing in the ledger.
    EXPECT_EQ(tavi::testing::LedgerLive("view"), 2);
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_FALSE(UnmapViewOfFile(whole)) << "a view is unmapped once";
}

TEST_F(FilesTest, MappingsAreRefusedWhereWin32RefusesThem) {
    HANDLE empty = Open(dir_.Write("empty.bin", Bytes()));
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr)
        << "a file of length 0 cannot be mapped";
    CloseHandle(empty);

    HANDLE file = Open(dir_.Write("ten.bin", Ramp(10)));
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 11, nullptr), nullptr)
        << "a read-only mapping cannot grow the file";
    EXPECT_EQ(CreateFileMappingA(file, nullptr, 0x04 /* PAGE_READWRITE */, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    // Smaller than the file: the 6 bytes asked for next exist in the ten-byte file, but the
    // mapping's own size is the limit.
    HANDLE five = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 5, nullptr);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(MapViewOfFile(five, FILE_MAP_READ, 0, 0, 6), nullptr);
    // The file handle is still open here, so it is refused for its kind and not for being stale.
    EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr)
        << "a file handle is not a mapping";
    CloseHandle(five);
    CloseHandle(file);
}

}  // namespace
}  // namespace tavi::test
