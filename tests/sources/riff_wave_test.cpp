// The RIFF WAVE walk over hand-built images, and the format record copied out of its chunk.
#include "sources/riff_wave.h"

#include <gtest/gtest.h>

#include <ostream>

#include "sources/riff_image.h"

namespace tavi::test {
namespace {

// Each bit stands for one output pointer handed to FindWaveChunks; a clear bit passes nullptr for
// it. kAll is 1 | 2 | 4.
enum Ask : unsigned { kFormat = 1, kData = 2, kSize = 4, kAll = 7 };

// One image and what the walk must report for it. Offsets name a chunk's data, past its 8-byte
// header: the first chunk starts at 12, so its data is at 20, and after a 16-byte record the next
// chunk's data is at 20 + 16 + 8 = 44.
struct WalkCase {
    const char* what;
    Bytes image;
    unsigned ask;
    int result;
    // Offsets into the image of what is expected, -1 for null; the data size.
    long formatAt;
    // Compared only when its bit is set in `ask`; otherwise the value in the table is a filler.
    // The same holds for the other two expected outputs.
    long dataAt;
    uint32_t dataBytes;
};

// Test listings show what the image is, not its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.what;
}

// PcmRecord writes 18 bytes and then resizes, so a smaller `bytes` cuts fields off the end and a
// larger one pads with 0xEE. An odd count such as 13 also gets the chunk's pad byte, which the
// chunk's size does not count.
Bytes Fmt(size_t bytes = 16) {
    return Chunk("fmt ", PcmRecord(1, 8000, 8, bytes));
}
Bytes Data(size_t bytes, uint8_t from = 0) {
    return Chunk("data", Ramp(bytes, from));
}
// `declared` changes only the size field; every chunk is still in the image, so a small value puts
// chunks beyond the declared end.
Bytes Wave(const std::vector<Bytes>& chunks, int64_t declared = -1) {
    return Riff("WAVE", chunks, declared);
}
// Drops the image's last `n` bytes: a truncated file.
Bytes Cut(Bytes image, size_t n) {
    // `n` must not exceed the image's size, or the subtraction wraps. The size fields keep their
    // old values: 144 bytes cut by 60 leave 84, so a data chunk starting at 44 still declares 100
    // bytes but holds 40.
    image.resize(image.size() - n);
    return image;
}

// The "ds64" chunk of an RF64 or BW64 file: 64-bit RIFF and "data" sizes, a sample count and an
// empty table; `bytes` cuts or pads it.
Bytes Ds64(uint64_t riffSize, uint64_t dataSize, size_t bytes = 28) {
    Bytes body;
    // Each 64-bit size goes in as two 32-bit halves, the low one first, which makes it
    // little-endian as a whole.
    Put32(body, static_cast<uint32_t>(riffSize));
    Put32(body, static_cast<uint32_t>(riffSize >> 32));
    Put32(body, static_cast<uint32_t>(dataSize));
    Put32(body, static_cast<uint32_t>(dataSize >> 32));
    Put32(body, 0);
    Put32(body, 0);
    Put32(body, 0);
    // The seven words above make 28 bytes. With `bytes` at 12 the RIFF size stays whole but only
    // the low half of the data size is left.
    body.resize(bytes, 0);
    return Chunk("ds64", body);
}
// An RF64 image (or BW64) whose RIFF and "data" sizes say 0xFFFFFFFF: 6 data bytes at 80.
Bytes Rf64(uint64_t riffSize, uint64_t dataSize, const char* id = "RF64", size_t ds64Bytes = 28) {
    // With a 28-byte "ds64" the record lies at 12 + 8 + 28 + 8 = 56 and the data at 56 + 16 + 8 =
    // 80. A 12-byte "ds64" moves them to 40 and 64.
    return Riff("WAVE",
                {Ds64(riffSize, dataSize, ds64Bytes), Fmt(), Chunk("data", Ramp(6), 0xFFFFFFFF)},
                0xFFFFFFFF, id);
}

// The result is 1 only when everything asked for was found, yet a case with result 0 may still
// expect an offset for the part that was found. The declared RIFF size counts from offset 8: size
// 5 ends at 13, so the chunk at 12 is read, but the one at 24 is not.
std::vector<WalkCase> WalkCases() {
    // When adding a case, count pad bytes into the offsets: a 7-byte chunk at 12 ends at 27, its
    // pad byte at 28, so the next chunk's data is at 36.
    return {
        {"fmt then data", Wave({Fmt(), Data(4)}), kAll, 1, 20, 44, 4},
        {"data then fmt", Wave({Data(4), Fmt()}), kAll, 1, 32, 20, 4},
        {"odd chunk is followed by its pad byte", Wave({Chunk("junk", Ramp(7)), Fmt(), Data(2)}),
         kAll, 1, 36, 60, 2},
        {"odd data size is kept", Wave({Fmt(), Data(3)}), kAll, 1, 20, 44, 3},
        {"14-byte fmt is enough", Wave({Fmt(14), Data(4)}), kAll, 1, 20, 42, 4},
        {"13-byte fmt ends the walk before a good one", Wave({Fmt(13), Fmt(), Data(4)}), kAll, 0,
         -1, -1, 0},
        {"a second fmt never replaces the first", Wave({Fmt(18), Fmt(4), Data(4)}), kAll, 1, 20, 58,
         4},
        {"a second data never replaces a non-empty first", Wave({Data(2), Data(4, 9), Fmt()}), kAll,
         1, 42, 20, 2},
        {"empty data after fmt is found with size 0", Wave({Fmt(), Data(0)}), kAll, 1, 20, 44, 0},
        {"empty data before fmt is replaced by a later data", Wave({Data(0), Fmt(), Data(4)}), kAll,
         1, 28, 52, 4},
        {"empty data before fmt and no other data", Wave({Data(0), Fmt()}), kAll, 0, 28, 20, 0},
        {"no data chunk", Wave({Fmt(), Chunk("LIST", Ramp(10))}), kAll, 0, 20, -1, 0},
        {"no fmt chunk", Wave({Data(4)}), kAll, 0, -1, 20, 4},
        {"data only, a short fmt is stepped over untested", Wave({Fmt(10), Data(4)}), kData | kSize,
         1, -1, 38, 4},
        {"fmt only", Wave({Chunk("LIST", Ramp(4)), Fmt()}), kFormat, 1, 32, -1, 0},
        {"RIFF size 4 is the form type alone", Wave({Fmt(), Data(4)}, 4), kAll, 0, -1, -1, 0},
        {"RIFF size 3", Wave({Fmt(), Data(4)}, 3), kAll, 0, -1, -1, 0},
        {"RIFF size 0 walks to the end of the image", Wave({Fmt(), Data(4)}, 0), kAll, 1, 20, 44,
         4},
        {"RIFF size 0 with data before fmt", Wave({Data(4), Fmt()}, 0), kAll, 1, 32, 20, 4},
        {"RIFF size 0, the fmt record asked alone", Wave({Chunk("LIST", Ramp(4)), Fmt()}, 0),
         kFormat, 1, 32, -1, 0},
        {"RIFF size 0 over a cut data chunk", Cut(Wave({Fmt(), Data(100)}, 0), 60), kAll, 1, 20, 44,
         40},
        {"RIFF size 0 and no data chunk", Wave({Fmt()}, 0), kAll, 0, 20, -1, 0},
        {"RIFF size 5 still reads the chunk at 12", Wave({Data(4), Fmt()}, 5), kData | kSize, 1, -1,
         20, 4},
        {"RIFF size 5: the chunk after it lies past the end", Wave({Data(4), Fmt()}, 5), kAll, 0,
         -1, 20, 4},
        {"big-endian RIFX", Riff("WAVE", {Fmt(), Data(4)}, -1, "RIFX"), kAll, 0, -1, -1, 0},
        {"lower-case riff", Riff("WAVE", {Fmt(), Data(4)}, -1, "riff"), kAll, 0, -1, -1, 0},
        {"lower-case form type", Riff("wave", {Fmt(), Data(4)}), kAll, 0, -1, -1, 0},
        {"AVI form type", Riff("AVI ", {Fmt(), Data(4)}), kAll, 0, -1, -1, 0},
        {"identifiers are exact", Wave({Chunk("FMT ", PcmRecord(1, 8000, 8)), Data(4)}), kAll, 0,
         -1, 44, 4},
        // Images whose sizes lie about their bytes.
        {"data size 0xFFFFFFFF is clipped to the bytes present",
         Wave({Fmt(), Chunk("data", Ramp(6), 0xFFFFFFFF)}, 0xFFFFFFFF), kAll, 1, 20, 44, 6},
        {"truncated data is clipped", Cut(Wave({Fmt(), Data(100)}), 60), kAll, 1, 20, 44, 40},
        {"truncated in the data chunk's header", Cut(Wave({Fmt(), Data(4)}), 9), kAll, 0, 20, -1,
         0},
        {"data header at the very end holds no bytes", Cut(Wave({Fmt(), Data(4)}), 4), kAll, 1, 20,
         44, 0},
        {"truncated fmt record", Cut(Wave({Fmt()}), 6), kAll, 0, -1, -1, 0},
        {"fmt size near 0xFFFFFFFF",
         Wave({Chunk("fmt ", PcmRecord(1, 8000, 8), 0xFFFFFFF0), Data(4)}), kAll, 0, -1, -1, 0},
        {"unknown chunk size near 0xFFFFFFFF",
         Wave({Chunk("junk", Ramp(2), 0xFFFFFFFE), Fmt(), Data(4)}), kAll, 0, -1, -1, 0},
        // RF64 and BW64: the sizes that say 0xFFFFFFFF are read from "ds64".
        {"RF64 data size from ds64", Rf64(80, 4), kAll, 1, 56, 80, 4},
        {"BW64 data size from ds64", Rf64(80, 4, "BW64"), kAll, 1, 56, 80, 4},
        {"RF64 data size past the end is clipped", Rf64(80, uint64_t(1) << 40), kAll, 1, 56, 80, 6},
        {"RF64 RIFF size from ds64 ends the walk before data", Rf64(60, 4), kAll, 0, 56, -1, 0},
        {"RF64 ds64 too short for the sizes is passed over", Rf64(0, 4, "RF64", 12), kAll, 1, 40,
         64, 6},
        {"RF64 without ds64 walks its 32-bit sizes",
         Riff("WAVE", {Fmt(), Data(4)}, 0xFFFFFFFF, "RF64"), kAll, 1, 20, 44, 4},
        {"ds64 in a RIFF file is an unknown chunk",
         Riff("WAVE", {Ds64(80, 2), Fmt(), Chunk("data", Ramp(6), 0xFFFFFFFF)}), kAll, 1, 56, 80,
         6},
        {"shorter than a RIFF header", Cut(Wave({}), 1), kAll, 0, -1, -1, 0},
        {"empty image", Bytes(), kAll, 0, -1, -1, 0},
    };
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FindsWhatTheImageHolds) {
    const WalkCase& c = GetParam();
    ExactCopy image(c.image);
    // The outputs start as neither null nor an address in the image, so a walk that leaves one
    // unwritten fails even where null is expected.
    const uint8_t* format = reinterpret_cast<const uint8_t*>(1);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t dataBytes = 12345;
    int result =
        FindWaveChunks(image.data(), image.size(), (c.ask & kFormat) ? &format : nullptr,
                       (c.ask & kData) ? &data : nullptr, (c.ask & kSize) ? &dataBytes : nullptr);
    EXPECT_EQ(result, c.result);
    // Offsets become pointers into the heap copy, the buffer that was walked, not into c.image.
    auto at = [&](long offset) { return offset < 0 ? nullptr : image.data() + offset; };
    if (c.ask & kFormat) {
        EXPECT_EQ(format, at(c.formatAt));
    }
    if (c.ask & kData) {
        EXPECT_EQ(data, at(c.dataAt));
    }
    if (c.ask & kSize) {
        EXPECT_EQ(dataBytes, c.dataBytes);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// two descriptions must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Images, WalkTest, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The data outputs are null here, so finding the format record is enough for a result of 1.
TEST(FindWaveChunks, ReportsTheFormatChunkSize) {
    ExactCopy image(Wave({Fmt(18), Data(4)}));
    const uint8_t* format = nullptr;
    uint32_t formatBytes = 0;
    ASSERT_EQ(FindWaveChunks(image.data(), image.size(), &format, nullptr, nullptr, &formatBytes),
              1);
    EXPECT_EQ(formatBytes, 18u);
}

TEST(FindWaveChunks, ANullImageIsNotFound) {
    // Starting from 7 shows that the size is reset to 0 even when there is no image to walk.
    uint32_t dataBytes = 7;
    EXPECT_EQ(FindWaveChunks(nullptr, 100, nullptr, nullptr, &dataBytes), 0);
    EXPECT_EQ(dataBytes, 0u);
}

// `record` is the chunk's data without its header; the two numbers are what the copy must hold,
// which can differ from what the record says.
struct CopyCase {
    const char* what;
    Bytes record;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};

TEST(CopyWaveFormat, HoldsOnlyWhatTheChunkHolds) {
    Bytes extensible = PcmRecord(2, 48000, 24, 40, 22);
    // Bytes 18 to 39 each hold their own index instead of the uniform 0xEE, so the memcmp below
    // notices an extension copied from the wrong place.
    for (size_t i = 18; i < 40; ++i) extensible[i] = static_cast<uint8_t>(i);
    // Without a whole bits field the depth comes from the block: 4 * 8 / 2 channels = 16, and 0
    // when there are no channels. cbSize is limited to what follows the first 18 bytes: a 30-byte
    // record claiming 100 gives 12.
    const CopyCase cases[] = {
        {"14 bytes: bits from the block and channels", PcmRecord(2, 8000, 16, 14), 16, 0},
        {"15 bytes: the half field is not read", PcmRecord(3, 8000, 8, 15), 8, 0},
        {"16 bytes", PcmRecord(2, 8000, 16, 16), 16, 0},
        {"17 bytes: no cbSize", PcmRecord(2, 8000, 16, 17), 16, 0},
        {"18 bytes with a cbSize beyond the chunk", PcmRecord(1, 8000, 8, 18, 22), 8, 0},
        {"40 bytes with cbSize 22", extensible, 24, 22},
        {"cbSize cut to the chunk", PcmRecord(1, 8000, 8, 30, 100), 8, 12},
        {"cbSize cut to the copy's room", PcmRecord(1, 8000, 8, 1000, 900), 8,
         static_cast<uint16_t>(sizeof(WaveFormatCopy) - sizeof(WAVEFORMATEX))},
        {"no channels", PcmRecord(0, 8000, 8, 14), 0, 0},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes after the record must not leak into the copy.
        Bytes withTail = c.record;
        // The tail lies inside the allocation, so reading too far shows up as 0xAB in the copy,
        // not as a sanitizer report.
        withTail.resize(withTail.size() + 64, 0xAB);
        ExactCopy tail(withTail);
        WaveFormatCopy copy;
        // A non-zero fill proves that the zeros expected after the used part were written by
        // CopyWaveFormat.
        std::memset(&copy, 0x55, sizeof(copy));
        CopyWaveFormat(tail.data(), static_cast<uint32_t>(c.record.size()), &copy);
        EXPECT_EQ(copy.format.wFormatTag, 1);
        EXPECT_EQ(copy.format.nChannels, c.record[2]);
        // The rate's low three bytes are enough for the rates used here; likewise one byte holds
        // each channel count and block size.
        uint32_t rate = c.record[4] | (c.record[5] << 8) | (c.record[6] << 16);
        EXPECT_EQ(copy.format.nSamplesPerSec, rate);
        EXPECT_EQ(copy.format.nBlockAlign, c.record[12]);
        EXPECT_EQ(copy.format.wBitsPerSample, c.bitsPerSample);
        EXPECT_EQ(copy.format.cbSize, c.cbSize);
        size_t used = sizeof(WAVEFORMATEX) + copy.format.cbSize;
        EXPECT_EQ(0, std::memcmp(copy.bytes + 18, c.record.data() + 18, copy.format.cbSize));
        // Everything past the fixed fields and the kept extension must be zero, up to the end of
        // the copy's room.
        for (size_t i = used; i < sizeof(copy.bytes); ++i)
            ASSERT_EQ(copy.bytes[i], 0) << "byte " << i;
    }
}

}  // namespace
}  // namespace tavi::test
