// The RIFF WAVE header writer: the layout for each kind of record, read back by the library's
// own walk, and the largest sound a RIFF size can say.
#include "platform/posix/base/wave_header.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/riff_bytes.h"
#include "sources/riff_wave.h"

namespace {

using tavi::platform::PutWaveHeader;
using tavi::platform::WaveHeaderBytes;

// Builds format records with chosen sizes and block aligns, has PutWaveHeader write the header in
// front of them, and reads the result back through FindWaveChunks, so writer and reader have to
// agree on every offset. WaveHeaderBytes comes first, because the caller must allocate that much
// before the header is written. The last two tests cover a record that already sits at its final
// place in the buffer and sizes at the edge of 32 bits.
std::vector<uint8_t> Record(uint16_t tag, uint32_t bytes, uint16_t blockAlign) {
    // The filler makes each byte outside the tag and block align count in the later comparison.
    // Offsets 0 and 12 are those two fields in a WAVEFORMATEX, so a record needs at least 14
    // bytes.
    std::vector<uint8_t> record(bytes, 0x5A);
    tavi::PutLe16(record.data(), tag);
    tavi::PutLe16(record.data() + 12, blockAlign);
    return record;
}

TEST(WaveHeader, EachRecordGetsItsLayout) {
    struct Row {
        const char* what;
        uint16_t tag;
        uint32_t recordBytes;
        uint16_t blockAlign;
        uint32_t dataBytes;
        size_t headerBytes;
        bool fact;
        uint32_t factFrames;
    };
    // Header sizes add up as 12 for RIFF and WAVE, 8 plus the padded record, 12 for a fact chunk
    // if there is one, and 8 for the data chunk's head: 12 + 8 + 18 + 12 + 8 = 58 for float.
    const Row rows[] = {
        {"PCM: no fact", 1, 16, 4, 400, 44, false, 0},
        {"PCM, odd data: the RIFF size counts the pad", 1, 16, 1, 7, 44, false, 0},
        {"PCM, odd record: a pad byte after it", 1, 19, 2, 8, 48, false, 0},
        {"float: a fact with the frames", 3, 18, 8, 800, 58, true, 100},
        {"extensible: a fact too", 0xFFFE, 40, 6, 66, 80, true, 11},
        {"a part frame is not counted", 3, 18, 8, 20, 58, true, 2},
        {"no block align: no frames", 3, 18, 0, 20, 58, true, 0},
        {"no data at all", 3, 18, 8, 0, 58, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> record = Record(row.tag, row.recordBytes, row.blockAlign);
        ASSERT_EQ(WaveHeaderBytes(record.data(), row.recordBytes), row.headerBytes);
        // Odd data takes one pad byte: 7 bytes after a 44-byte header make an image of 52, so the
        // RIFF size must read 44.
        std::vector<uint8_t> image(row.headerBytes + row.dataBytes + (row.dataBytes & 1u), 0xEE);
        ASSERT_TRUE(PutWaveHeader(image.data(), record.data(), row.recordBytes, row.dataBytes));
        for (size_t i = row.headerBytes; i < image.size(); ++i) image[i] = 0x11;

        EXPECT_EQ(tavi::GetLe32(image.data() + 4), image.size() - 8);
        const uint8_t* format = nullptr;
        const uint8_t* data = nullptr;
        uint32_t dataBytes = 0;
        uint32_t formatBytes = 0;
        if (row.dataBytes != 0) {
            ASSERT_EQ(tavi::FindWaveChunks(image.data(), image.size(), &format, &data, &dataBytes,
                                           &formatBytes),
                      1);
            EXPECT_EQ(data, image.data() + row.headerBytes);
            EXPECT_EQ(dataBytes, row.dataBytes);
        } else {
            ASSERT_EQ(tavi::FindWaveChunks(image.data(), image.size(), &format, nullptr, nullptr,
                                           &formatBytes),
                      1);
        }
        ASSERT_EQ(formatBytes, row.recordBytes);
        EXPECT_EQ(std::vector<uint8_t>(format, format + formatBytes), record);
        if ((row.recordBytes & 1u) != 0) {
            EXPECT_EQ(format[row.recordBytes], 0) << "pad byte";
        }

        // The chunk after the format starts at 20 plus the padded record. For the 19-byte record
        // that is 40, where a PCM header already has its data chunk.
        const uint8_t* fact = image.data() + 20 + row.recordBytes + (row.recordBytes & 1u);
        EXPECT_EQ(tavi::IsFourCc(fact, "fact"), row.fact);
        if (row.fact) {
            EXPECT_EQ(tavi::GetLe32(fact + 4), 4u);
            EXPECT_EQ(tavi::GetLe32(fact + 8), row.factFrames);
        }
    }
}

TEST(WaveHeader, TheRecordMayAlreadyLieInPlace) {
    std::vector<uint8_t> record = Record(3, 18, 8);
    std::vector<uint8_t> header(WaveHeaderBytes(record.data(), 18));
    std::copy(record.begin(), record.end(), header.begin() + 20);
    ASSERT_TRUE(PutWaveHeader(header.data(), header.data() + 20, 18, 16));
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + 20, header.begin() + 38), record);
    // The fact chunk starts at 20 + 18 = 38 and its frame count lies 8 bytes further on: 16 data
    // bytes in blocks of 8 are 2 frames.
    EXPECT_EQ(tavi::GetLe32(header.data() + 46), 2u);
}

TEST(WaveHeader, TheLargestSoundIsTheLastARiffSizeCanSay) {
    std::vector<uint8_t> record = Record(1, 16, 2);
    std::vector<uint8_t> header(44, 0xEE);
    // A 44-byte header leaves 0xFFFFFFFF - 36 bytes, and an odd count takes its pad byte too.
    const uint64_t most = 0xFFFFFFFFu - 36 - 1;
    ASSERT_TRUE(PutWaveHeader(header.data(), record.data(), 16, most));
    EXPECT_EQ(tavi::GetLe32(header.data() + 4), 0xFFFFFFFEu);
    EXPECT_EQ(tavi::GetLe32(header.data() + 40), most);

    std::vector<uint8_t> untouched = header;
    // One byte more is odd and needs a pad, so 36 + 0xFFFFFFDB + 1 comes to 2^32, one past what
    // the field holds.
    EXPECT_FALSE(PutWaveHeader(header.data(), record.data(), 16, most + 1)) << "odd: with its pad";
    // Cut to 32 bits this count would be 0 and seem to fit, so the check has to be made on the
    // 64-bit value.
    EXPECT_FALSE(PutWaveHeader(header.data(), record.data(), 16, uint64_t{1} << 32));
    EXPECT_EQ(header, untouched) << "nothing is written when the sizes do not fit";
}

}  // namespace
