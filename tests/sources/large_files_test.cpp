// Files whose sizes reach the ends of the 32-bit fields: sparse files of a few KB on disk that
// claim gigabytes, and headers that claim far more than the file holds.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the byte pushes of the RIFF builders, inlined here, for overflows.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sources/named_source.h"
#include "sources/riff_image.h"
#include "sources/riff_wave.h"
#include "sources/temp_dir.h"
#include "support/library_fixture.h"

namespace tavi::test {
namespace {

// A file of `length` bytes that holds `parts` at their offsets and zeros (holes) elsewhere.
bool SparseFile(const std::string& path, uint64_t length,
                const std::vector<std::pair<uint64_t, Bytes>>& parts) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(length)) == 0;
    for (const auto& [offset, bytes] : parts) {
        ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(bytes.size());
    }
    return close(fd) == 0 && ok;
}

Bytes Id(const char* id) {
    return Bytes(id, id + 4);
}

Bytes Header(const char* id, uint32_t size) {
    Bytes out;
    PutId(out, id);
    Put32(out, size);
    return out;
}

// An audio stream header: 8-bit mono at `rate`, one byte a sample, `length` samples.
Bytes AudioStreamHeader(uint32_t rate, uint32_t length) {
    Bytes strh = Id("auds");
    strh.resize(20, 0);
    Put32(strh, 1);  // scale
    Put32(strh, rate);
    Put32(strh, 0);  // start
    Put32(strh, length);
    Put32(strh, 0);
    Put32(strh, 0);
    Put32(strh, 1);  // sample size
    strh.resize(56, 0);
    return strh;
}

Bytes MainHeader(uint32_t microSecPerFrame, uint32_t frames) {
    Bytes avih;
    Put32(avih, microSecPerFrame);
    avih.resize(16, 0);
    Put32(avih, frames);
    Put32(avih, 0);
    Put32(avih, 1);  // streams
    avih.resize(56, 0);
    return avih;
}

class LargeFilesTest : public LibraryTest {
  protected:
    TempDir dir_;
};

// An audio format chunk that claims 2.25 GiB, in a file that really is that long: the size
// cannot be answered as a LONG, so the file has no sound; it must not be copied.
TEST_F(LargeFilesTest, AFormatChunkBeyondTwoGigabytesIsNoSound) {
    const uint32_t formatBytes = 0x90000000u;
    const Bytes strh = Chunk("strh", AudioStreamHeader(8000, 100));
    const Bytes avih = Chunk("avih", MainHeader(0, 0));
    const uint32_t strlBytes = 4 + static_cast<uint32_t>(strh.size()) + 8 + formatBytes;
    const uint32_t hdrlBytes = 4 + static_cast<uint32_t>(avih.size()) + 8 + strlBytes;
    const Bytes movi = List("movi", {Chunk("00wb", Ramp(100))});
    const uint64_t moviAt = 12 + 8 + static_cast<uint64_t>(hdrlBytes);
    const uint64_t length = moviAt + movi.size();

    const Bytes head = Cat({Header("RIFF", static_cast<uint32_t>(length - 8)), Id("AVI "),
                            Header("LIST", hdrlBytes), Id("hdrl"), avih, Header("LIST", strlBytes),
                            Id("strl"), strh, Header("strf", formatBytes), PcmRecord(1, 8000, 8)});

    const std::string path = dir_.path() + "/huge_format.avi";
    ASSERT_TRUE(SparseFile(path, length, {{0, head}, {moviAt, movi}}));
    EXPECT_EQ(AudioOpenWave(0, 0, path.c_str()), nullptr);

    // The reader itself refuses to answer the size, whether asked with a record or without.
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), 0);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
    WAVEFORMATEX format;
    LONG size = sizeof(format);
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, &format, &size), AVIERR_BADSIZE);
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, nullptr, &size), AVIERR_BADSIZE);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

// 0xFFFFFFFF is the size that GetFileSize answers on failure too: a WAVE file of exactly that
// length is still mapped and walked.
TEST_F(LargeFilesTest, AWaveFileOfFourGigabytesLessOneByteOpens) {
    const Bytes image =
        Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(4000))});
    const std::string path = dir_.path() + "/four_gib_less_one.wav";
    ASSERT_TRUE(SparseFile(path, 0xFFFFFFFFu, {{0, image}}));
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(StateOf(wave)->bufferBytes, 4000u);
    wave->Close(wave);

    // One byte less or more changes nothing.
    for (uint64_t length : {0xFFFFFFFEull, 0x100000000ull}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(SparseFile(path, length, {{0, image}}));
        wave = AudioOpenWave(0, 0, path.c_str());
        ASSERT_NE(wave, nullptr);
        wave->Close(wave);
    }
}

// Whether the address space can be limited in this build: the sanitizers reserve terabytes of
// shadow memory up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCanLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

uint64_t VirtualBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return static_cast<uint64_t>(kib) * 1024;
}

// A file holding 16000 bytes of audio whose main header claims 240000 seconds (1.92 GB at its
// byte rate) opens under a memory limit of 512 MB: the block holds what the stream holds.
TEST_F(LargeFilesTest, AHeaderThatClaimsALongStreamCostsOnlyTheData) {
    if (!kCanLimitAddressSpace) GTEST_SKIP() << "a sanitizer build cannot limit its address space";
    const Bytes samples = Ramp(16000);
    const Bytes image =
        Riff("AVI ", {List("hdrl", {Chunk("avih", MainHeader(1000000, 240000)),
                                    List("strl", {Chunk("strh", AudioStreamHeader(8000, 16000)),
                                                  Chunk("strf", PcmRecord(1, 8000, 8))})}),
                      List("movi", {Chunk("00wb", samples)})});
    const std::string path = dir_.Write("claims_long.avi", image);

    // Without a limit, the header's figure is what is asked of the stream, and the stream's
    // bytes are what the wave holds.
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(StateOf(wave)->bufferBytes, 16000u);
    wave->Close(wave);

    const uint64_t limit = VirtualBytes() + (512ull << 20);
    ASSERT_GT(limit, 512ull << 20);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit bound{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
        WaveObject* limited = AudioOpenWave(0, 0, path.c_str());
        if (limited == nullptr) _exit(1);
        int code = StateOf(limited)->bufferBytes == 16000u ? 0 : 3;
        limited->Close(limited);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no wave under the limit; 3: wrong size";
}

}  // namespace
}  // namespace tavi::test
