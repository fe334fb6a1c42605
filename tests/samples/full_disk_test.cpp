// A save over an existing file on a disk that is full: the old file stays as it was, no temp is
// left, and the status is that of a failed write. Only a directory that refuses new files lets
// the save write its target in place.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "samples/scratch_files.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class FullDiskTest : public LibraryTest {
  protected:
    WaveObject* Sound() {
        sound_.resize(16000);
        for (size_t i = 0; i < sound_.size(); ++i) sound_[i] = static_cast<uint8_t>(i * 7);
        return MakeWave(PcmFormat(8000, 1, 16), sound_);
    }
    std::vector<uint8_t> sound_;
};

// Why no file could be made beside the target decides whether the target is written in place.
TEST_F(FullDiskTest, OnlyADirectoryThatRefusesNewFilesGetsTheTargetWrittenInPlace) {
    WaveObject* wave = Sound();
    ASSERT_NE(wave, nullptr);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<uint8_t> old(4000, 'o');
    const struct {
        const char* what;
        int error;
        const char* status;
        bool inPlace;
    } cases[] = {
        {"disk full", ENOSPC, "$9418", false},       {"quota spent", EDQUOT, "$9418", false},
        {"I/O error", EIO, "$9411", false},          {"read-only", EROFS, "$9411", false},
        {"directory locked", EACCES, nullptr, true}, {"not permitted", EPERM, nullptr, true},
    };
    const std::string target = dir.Path("kept.WAV");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(target, old));
        tavi::testing::FaultArm("temp file open", 1, c.error);
        EXPECT_STREQ(wave->SaveAs(wave, target.c_str()), c.status);
        tavi::testing::FaultsDisarm();
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.WAV"});
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadBytes(target, &bytes));
        if (c.inPlace) {
            const WaveFileParts parts = ParseWaveFile(bytes);
            ASSERT_TRUE(parts.ok);
            EXPECT_EQ(parts.data, sound_);
        } else {
            EXPECT_EQ(bytes, old) << "the old file is lost";
        }
    }
    wave->Close(wave);
}

// A real full disk: a small tmpfs, filled up to its last inode or its last block. Mounting needs
// the right to mount (root in CI); elsewhere the fault rows above stand in for it.
TEST_F(FullDiskTest, ASaveOverAFileOnAFullTmpfsKeepsTheOldBytes) {
    WaveObject* wave = Sound();
    ASSERT_NE(wave, nullptr);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string mountPoint = dir.Path("full");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const std::vector<uint8_t> old(4000, 'o');
    const struct {
        const char* what;
        const char* options;
        bool inodes;  // filled with empty files to the last inode, or one file to the last block
    } cases[] = {
        {"no inode left", "size=1m,nr_inodes=16", true},
        {"no block left", "size=64k,nr_inodes=4096", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (mount("tavi_full", mountPoint.c_str(), "tmpfs", 0, c.options) != 0) {
            wave->Close(wave);
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << strerror(errno);
        }
        // Unmounted on every way out, a failed assertion's too.
        struct Unmount {
            const std::string& path;
            ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
        } unmount{mountPoint};
        const std::string target = mountPoint + "/take.WAV";
        ASSERT_TRUE(WriteBytes(target, old));
        for (int files = 0;; ++files) {
            const std::string name = mountPoint + "/fill" + std::to_string(files);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            if (!c.inodes) {
                const std::vector<uint8_t> block(4096, 'f');
                while (write(fd, block.data(), block.size()) > 0) {
                }
                close(fd);
                break;
            }
            close(fd);
        }
        const std::vector<std::string> before = Entries(mountPoint);

        EXPECT_STREQ(wave->SaveAs(wave, target.c_str()), "$9418");
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadBytes(target, &bytes));
        EXPECT_EQ(bytes, old) << "the old file is lost";
        EXPECT_EQ(Entries(mountPoint), before) << "a temp is left";
    }
    wave->Close(wave);
}

}  // namespace
}  // namespace tavi::test
