// The WAV files that Debian's python3-scipy ships for its own reader's tests, many of them
// malformed: each opens to the sound that scipy reads from it or to no wave, with the file's view
// fenced so that a read outside the file faults.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/testing/testing.h"
#include "platform_wraps.h"
#include "riff_builder.h"
#include "support/library_fixture.h"
#include "tavi_sound.h"

namespace tavi::reliability {
namespace {

const char* const kScipyData = "/usr/lib/python3/dist-packages/scipy/io/tests/data";

// What scipy.io.wavfile makes of a file (tests/reliability/scipy_reads.py).
struct ScipyRead {
    // When false, only `error` has a meaning and the sound's fields keep their defaults.
    bool sound = false;
    std::string error;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t itemBytes = 0;  // one sample as scipy holds it, widened to a whole machine type
    Bytes samples;           // little-endian
};

// Files whose outcome does not depend on which formats the output takes.
const std::map<std::string, const char*> kKnown = {
    {"test-8000Hz-le-2ch-1byteu.wav", "opens"},       // 8-bit stereo PCM
    {"test-44100Hz-2ch-32bit-float-be.wav", "null"},  // "RIFX": big-endian, no RIFF
    {"test-44100Hz-be-1ch-4bytes.wav", "null"},
    {"test-8000Hz-be-3ch-5S-24bit.wav", "null"},
    {"test-44100Hz-le-1ch-4bytes-incomplete-chunk.wav", "null"},   // 13 bytes
    {"test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav", "null"},  // no "data" chunk
    {"test-8000Hz-le-1ch-1byte-ulaw.wav", "opens"},                // mu-law, decoded
};

// Compressed files, which scipy does not read and the library decodes to 16-bit PCM (compared
// with ffmpeg's decode in the codec corpus): each 8-bit code becomes a 16-bit sample.
const std::map<std::string, uint32_t> kDecoded = {
    {"test-8000Hz-le-1ch-1byte-ulaw.wav", 2},
};

// A directory that cannot be opened gives an empty list, which the fixture turns into a skip.
std::vector<std::string> WavFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* handle = opendir(dir.c_str())) {
        while (dirent* entry = readdir(handle)) {
            const std::string name = entry->d_name;
            // The length test leaves out a file named just ".wav".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0)
                names.push_back(name);
        }
        closedir(handle);
    }
    // readdir promises no order; sorting keeps the runs and their output alike from one machine to
    // the next.
    std::sort(names.begin(), names.end());
    return names;
}

// The system interpreter comes first because the Debian package installs scipy for it; another
// python3 earlier on PATH may not have it.
std::string Python() {
    for (const char* candidate : {"/usr/bin/python3", "/bin/python3"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return "python3";
}

// Two digits make a byte: "0aff" gives 10 and 255. std::stoul throws on a pair that does not start
// with a hex digit.
Bytes FromHex(const std::string& hex) {
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Runs the reader script over the files; false when Python or scipy cannot be had.
bool ReadWithScipy(const std::vector<std::string>& names, std::map<std::string, ScipyRead>* reads) {
    std::string command = Python() + " '" TAVI_RELIABILITY_SOURCE_DIR "/scipy_reads.py'";
    for (const std::string& name : names)
        command += " '" + std::string(kScipyData) + "/" + name + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string output;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
    // A missing interpreter also ends here: popen itself succeeds, and the shell then exits with a
    // nonzero status.
    if (pclose(pipe) != 0) return false;

    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() < 2) continue;
        ScipyRead read;
        // A sound's line has six tab-separated fields: name, "sound", rate, channels, item bytes
        // and the samples in hex. Any other line with at least two fields counts as an error, with
        // its text in the third field if there is one.
        if (fields[1] == "sound" && fields.size() == 6) {
            read.sound = true;
            read.rate = static_cast<uint32_t>(std::stoul(fields[2]));
            read.channels = static_cast<uint32_t>(std::stoul(fields[3]));
            read.itemBytes = static_cast<uint32_t>(std::stoul(fields[4]));
            read.samples = FromHex(fields[5]);
        } else {
            read.error = fields.size() > 2 ? fields[2] : "error";
        }
        (*reads)[fields[0]] = read;
    }
    // A file without a line of its own makes the whole result unusable, so the tests skip rather
    // than judge that file by an empty record.
    return reads->size() == names.size();
}

// scipy widens a sample of `width` bytes to the top bytes of a larger type; the file holds the
// `width` bytes only.
Bytes AsStored(const ScipyRead& read, uint32_t width) {
    // A width of 0 comes from a format without channels; the samples are then returned as they
    // are, as they are when nothing was widened.
    if (width == 0 || width >= read.itemBytes) return read.samples;
    Bytes stored;
    for (size_t at = 0; at + read.itemBytes <= read.samples.size(); at += read.itemBytes) {
        // In little-endian order the top bytes come last. A 24-bit sample held as 00 11 22 33
        // (itemBytes 4, width 3) gives 11 22 33.
        stored.insert(stored.end(),
                      read.samples.begin() + static_cast<long>(at + read.itemBytes - width),
                      read.samples.begin() + static_cast<long>(at + read.itemBytes));
    }
    return stored;
}

// When `wave` is false the format is all zero and the bytes are empty.
struct Opened {
    bool wave = false;
    PCMWAVEFORMAT format{};
    Bytes bytes;
};

// Opens a file, copies out its format and samples, and closes it again, so callers compare plain
// values and hold no wave. The checks are EXPECT, not ASSERT, so a failed one still reaches Close.
Opened Open(const std::string& path) {
    Opened result;
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    if (wave == nullptr) return result;
    result.wave = true;
    WaveInfo info;
    EXPECT_EQ(wave->GetInfo(wave, &info), nullptr);
    result.bytes.resize(info.bufferBytes);
    // Goes in as the room in the destination and comes back as the number of bytes delivered, to
    // which the result is then cut.
    uint32_t count = info.bufferBytes;
    EXPECT_EQ(wave->ReadPcm(wave, &result.format, &count, result.bytes.data()), nullptr);
    result.bytes.resize(count);
    EXPECT_EQ(wave->Close(wave), nullptr);
    return result;
}

class ScipyFiles : public tavi::test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        names_ = WavFiles(kScipyData);
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so the base's
        // SetUp must already have been called.
        if (names_.empty())
            GTEST_SKIP() << "no scipy test data at " << kScipyData << " (python3-scipy)";
        if (!ReadWithScipy(names_, &reads_)) GTEST_SKIP() << "scipy.io.wavfile cannot be run";
    }

    void TearDown() override {
        // The guard is one setting for the whole process. Resetting it here covers tests that end
        // early on a failed assertion, which would otherwise leave later tests with fenced views.
        SetViewGuard(ViewGuard::kOff);
        LibraryTest::TearDown();
    }

    std::vector<std::string> names_;
    std::map<std::string, ScipyRead> reads_;
};

// A failed ASSERT returns from this function only, so the caller's loop goes on to the next file.
void ExpectRightSound(const std::string& name, const ScipyRead& read, const Opened& opened) {
    ASSERT_TRUE(read.sound) << name << ": opened, where scipy finds no sound (" << read.error
                            << ")";
    // Copies: the record is packed, and a check takes its values by reference.
    const uint32_t rate = opened.format.wf.nSamplesPerSec;
    const uint32_t channels = opened.format.wf.nChannels;
    const uint32_t block = opened.format.wf.nBlockAlign;
    EXPECT_EQ(rate, read.rate) << name;
    EXPECT_EQ(channels, read.channels) << name;
    // Bytes of one stored sample: 24-bit stereo has a block of 6, and 6 / 2 gives 3.
    const uint32_t width = channels != 0 ? block / channels : 0;
    const Bytes expected = AsStored(read, width);
    EXPECT_EQ(opened.bytes.size(), expected.size()) << name;
    // Compared as one truth value, so a mismatch does not print the samples.
    EXPECT_TRUE(opened.bytes == expected) << name << ": the samples differ from scipy's";
}

TEST_F(ScipyFiles, EachOpensToTheSoundScipyReadsOrToNoWave) {
    int opened = 0;
    // Two passes are needed because each fence guards one side only: when a file does not fill its
    // last page, the other side is readable padding, and a stray read there would go unnoticed.
    for (ViewGuard guard : {ViewGuard::kAfter, ViewGuard::kBefore}) {
        SetViewGuard(guard);
        for (const std::string& name : names_) {
            SCOPED_TRACE(name +
                         (guard == ViewGuard::kAfter ? ", fenced after" : ", fenced before"));
            const Opened result = Open(std::string(kScipyData) + "/" + name);
            const ScipyRead& read = reads_[name];
            auto known = kKnown.find(name);
            if (known != kKnown.end()) {
                // Made a std::string so that the texts are compared and not the pointers.
                EXPECT_EQ(result.wave ? "opens" : "null", std::string(known->second));
            }
            // scipy has no samples for these files, so only the opening and the sample width are
            // checked. The `continue` also keeps them out of the count printed at the end.
            if (kDecoded.count(name) != 0) {
                EXPECT_TRUE(result.wave);
                const uint32_t bits = result.format.wBitsPerSample;
                EXPECT_EQ(bits, 16u);
                continue;
            }
            // The rule runs one way: a file without a sound must not open, but a file that scipy
            // reads may still give no wave, unless kKnown says that it opens.
            if (!read.sound) {
                EXPECT_FALSE(result.wave) << "scipy: " << read.error;
            }
            if (result.wave) {
                ExpectRightSound(name, read, result);
                ++opened;
            }
        }
    }
    std::printf("[ scipy files ] %zu files, %d opened (twice: fenced after and before)\n",
                names_.size(), opened / 2);
}

// Every cut of a file that opens gives the leading samples of its sound, or no wave.
TEST_F(ScipyFiles, EveryTruncationOpensToALeadingPartOrToNoWave) {
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/tavi_scipy_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string cut = dir + "/cut.wav";
    // A cut file tempts a reader past its end, so the fence goes there.
    SetViewGuard(ViewGuard::kAfter);
    int files = 0;
    int cuts = 0;
    for (const std::string& name : names_) {
        const ScipyRead& read = reads_[name];
        const Opened whole = Open(std::string(kScipyData) + "/" + name);
        // Only files that open whole are cut, as the leading part needs a whole sound to be
        // compared with.
        if (!whole.wave) continue;
        ++files;
        FILE* file = std::fopen((std::string(kScipyData) + "/" + name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Bytes bytes;
        int c;
        while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
        // Every length below 128 is tried, which covers cuts inside the leading headers; after
        // that the steps are 61, as in 128, 189, 250. As 61 is odd, the cuts fall on odd and even
        // offsets in turn. Length 0, the empty file, is included and the full length is not.
        for (size_t length = 0; length < bytes.size(); length += length < 128 ? 1 : 61) {
            SCOPED_TRACE(name + " cut to " + std::to_string(length) + " bytes");
            ASSERT_TRUE(
                WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length))));
            const Opened part = Open(cut);
            ++cuts;
            if (!part.wave) continue;
            const uint32_t rate = part.format.wf.nSamplesPerSec;
            const auto decoded = kDecoded.find(name);
            const uint32_t wholeRate = whole.format.wf.nSamplesPerSec;
            // scipy gives no rate for a decoded file, so the whole file's own rate is the measure
            // there.
            EXPECT_EQ(rate, decoded != kDecoded.end() ? wholeRate : read.rate);
            // Must hold before std::equal below, which walks the whole sound for as many bytes as
            // the part has.
            ASSERT_LE(part.bytes.size(), whole.bytes.size());
            // A sound cannot hold more bytes than the cut file does, except that each mu-law code
            // becomes two: a cut of 100 bytes allows at most 200.
            EXPECT_LE(part.bytes.size(),
                      length * (decoded != kDecoded.end() ? decoded->second : 1));
            EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), whole.bytes.begin()));
        }
    }
    std::remove(cut.c_str());
    rmdir(dir.c_str());
    std::printf("[ scipy files ] %d cuts of %d files that open\n", cuts, files);
}

// The fence itself: one byte read past a fenced view, or before it, ends the process.
TEST(ViewFence, AReadOutsideTheFileFaults) {
    // In this style the death test's child starts the binary afresh instead of going on from a
    // fork, which matters when other threads may be running. The child runs this body from the top
    // up to its own EXPECT_DEATH.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/tavi_fence_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/five.bin";
    ASSERT_TRUE(WriteFile(path, Bytes{1, 2, 3, 4, 5}));
    auto readAt = [&path](ViewGuard guard, long offset) {
        // Set before the view is mapped, because the placement against the fence is settled at
        // that moment.
        SetViewGuard(guard);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        // volatile makes the compiler keep the read even where the value is not used, as in the
        // death tests.
        const volatile uint8_t* view =
            static_cast<const volatile uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        // The -1 for a failed mapping matches neither expected byte, so it shows as a failure and
        // not as a crash.
        int value = view != nullptr ? view[offset] : -1;
        UnmapViewOfFile(const_cast<const uint8_t*>(view));
        CloseHandle(mapping);
        CloseHandle(file);
        SetViewGuard(ViewGuard::kOff);
        return value;
    };
    // The last and the first byte of the file must still be readable, which shows that the fence
    // does not cover the file itself.
    EXPECT_EQ(readAt(ViewGuard::kAfter, 4), 5);
    EXPECT_EQ(readAt(ViewGuard::kBefore, 0), 1);
    // Index 5 is the first byte of the fence after the five-byte file, and -1 below is the last
    // byte of the fence before it. The empty pattern accepts whatever the dying process prints.
    EXPECT_DEATH(readAt(ViewGuard::kAfter, 5), "");
    EXPECT_DEATH(readAt(ViewGuard::kBefore, -1), "");
    std::remove(path.c_str());
    rmdir(pattern);
}

}  // namespace
}  // namespace tavi::reliability
