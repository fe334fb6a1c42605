// The read-only file: what each kind of path and each failed step gives, and that nothing is
// left open or mapped after a failure.
#include "platform/posix/base/read_only_file.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

using tavi::platform::FileStep;
using tavi::platform::MapReadOnlyFile;
using tavi::platform::MapResult;
using tavi::platform::ReadOnlyFile;

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor opendir
// itself uses, so only the difference between two calls means anything. Gives -1 where the folder
// cannot be opened.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

class ReadOnlyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An unset and an empty TMPDIR both fall back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavi_read_only_XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // buffer, and `dir_` can be set only afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        Write("five", "12345");
        Write("empty", "");
        ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0700), 0);
        ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
    }
    void TearDown() override {
        // rmdir removes only empty folders, so the files go first. Errors are ignored, which lets
        // a test delete "five" itself.
        for (const char* name : {"five", "empty", "pipe"}) unlink((dir_ + "/" + name).c_str());
        rmdir((dir_ + "/folder").c_str());
        rmdir(dir_.c_str());
    }
    void Write(const char* name, const std::string& bytes) {
        std::FILE* out = std::fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    std::string dir_;
};

// The step a row fails, through the fault hook; kNone leaves every step to the system.
constexpr int kNone = -1;
// Kept in a global because the hook receives nothing but the step.
int gFailStep = kNone;
bool FailChosenStep(FileStep step) {
    return static_cast<int>(step) == gFailStep;
}

TEST_F(ReadOnlyFileTest, EachPathAndFailedStepGivesItsResult) {
    struct Row {
        const char* what;
        const char* name;
        int failStep;
        MapResult result;
        int error;  // the errno reported, or -1 when any
    };
    // The FIFO row would hang in an open that blocks, since nothing ever writes to the pipe. An
    // empty file has a result of its own with errno 0, as mmap refuses a length of zero.
    const Row rows[] = {
        {"a regular file", "five", kNone, MapResult::kMapped, 0},
        {"a missing file", "missing", kNone, MapResult::kCannotOpen, ENOENT},
        {"a folder", "folder", kNone, MapResult::kNotRegular, EISDIR},
        {"a FIFO, without waiting for a writer", "pipe", kNone, MapResult::kNotRegular, ENODEV},
        {"an empty file", "empty", kNone, MapResult::kEmpty, 0},
        {"a failed open", "five", static_cast<int>(FileStep::kOpen), MapResult::kCannotOpen, -1},
        {"a failed stat", "five", static_cast<int>(FileStep::kStat), MapResult::kCannotOpen, -1},
        {"a failed map", "five", static_cast<int>(FileStep::kMap), MapResult::kCannotMap, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken anew for each row, so a leak is charged to the row that caused it.
        const int before = OpenDescriptors();
        gFailStep = row.failStep;
        ReadOnlyFile file;
        // A value no row expects, so the rows with errno 0 prove that `error` was written.
        int error = 12345;
        MapResult result =
            MapReadOnlyFile((dir_ + "/" + row.name).c_str(), &file, &error, &FailChosenStep);
        // Reset at once, so the chosen failure reaches no later call.
        gFailStep = kNone;
        EXPECT_EQ(result, row.result);
        if (row.error >= 0) {
            EXPECT_EQ(error, row.error);
        }
        // Holds for a mapped file as well: a mapping stays valid after its descriptor is closed.
        EXPECT_EQ(OpenDescriptors(), before) << "the descriptor is closed either way";
        if (result == MapResult::kMapped) {
            // Fatal, because the next line reads `length` bytes through the pointer.
            ASSERT_EQ(file.length, 5u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes), file.length), "12345");
            tavi::platform::UnmapReadOnlyFile(&file);
            EXPECT_EQ(file.bytes, nullptr);
        } else {
            // After any failure the record is empty, so a caller cannot take it for a view.
            EXPECT_EQ(file.bytes, nullptr);
            EXPECT_EQ(file.length, 0u);
        }
    }
}

TEST_F(ReadOnlyFileTest, TheViewOutlivesTheFileItCameFrom) {
    ReadOnlyFile file;
    ASSERT_EQ(MapReadOnlyFile((dir_ + "/five").c_str(), &file), MapResult::kMapped);
    // Unlinking removes only the name. The mapping keeps the file's contents alive until
    // UnmapReadOnlyFile lets go of them.
    ASSERT_EQ(unlink((dir_ + "/five").c_str()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes), file.length), "12345");
    tavi::platform::UnmapReadOnlyFile(&file);
}

}  // namespace
