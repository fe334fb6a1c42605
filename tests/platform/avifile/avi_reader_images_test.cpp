// The AVI reader over hand-built images: headers, the walk over a stream's chunks through idx1
// or movi (LIST rec included), the time base and the AVIFile results.
#include <gtest/gtest.h>

#include <ostream>
#include <utility>

#include "platform/platform.h"
#include "platform/avifile/avi_image.h"
#include "platform/avi_parser.h"
#include "platform/posix/testing/testing.h"
#include "sources/temp_dir.h"

namespace tavi::test {
namespace {

// Builds AVI images in memory and checks two ways of reading them: ParseAvi with
// ForEachStreamChunk straight over the bytes, and the AVIFile functions over the same kind of
// image written to a temporary directory. Most tests run a table of cases, each with an image and
// the exact bytes, numbers or result code expected of it. Payloads are mostly runs of rising
// bytes, so a chunk that is lost, repeated or out of order changes the result. The AVIFile tests
// release every file and stream they get, since their teardown expects an empty ledger report.
AviStreamSpec Audio(uint32_t rate = 8000, uint32_t length = 0) {
    return {"auds", 1, rate, length, 1, PcmRecord(1, rate, 8)};
}
// Rate 10 over scale 1 agrees with the 100000 microseconds a frame that several headers below
// give. A sample size of 0 makes each chunk one sample.
AviStreamSpec Video() {
    return {"vids", 1, 10, 2, 0, Bytes(40, 0)};
}

// Receives one chunk's data per call and appends it to the Bytes behind context. The result is the
// data joined in the order of the calls, so it shows order and repeats but not where one chunk
// ended.
bool Collect(void* context, const uint8_t* bytes, uint32_t size) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
    return true;
}

// The bytes that the walk hands on for `stream`.
Bytes StreamBytes(const Bytes& file, unsigned stream) {
    ExactCopy image(file);
    tavi::avi::AviLayout* layout = new tavi::avi::AviLayout;
    Bytes out;
    // A refused image gives the same empty result as a stream without chunks; refusal has a test
    // of its own below.
    if (tavi::avi::ParseAvi(image.data(), image.size(), layout)) {
        tavi::avi::ForEachStreamChunk(image.data(), image.size(), *layout, stream, Collect, &out);
    }
    delete layout;
    return out;
}

struct WalkCase {
    const char* what;
    Bytes file;
    // Counted from 0 in the order of the stream headers. In the images of WalkCases the video is 0
    // and the audio 1, the number that the first two characters of a chunk's id carry.
    unsigned stream;
    Bytes expected;
};

std::vector<WalkCase> WalkCases() {
    Bytes a1 = Chunk("01wb", Ramp(5, 0));
    Bytes a2 = Chunk("01wb", Ramp(4, 5));
    Bytes v1 = Chunk("00dc", Bytes(6, 0xEE));
    // It carries the audio stream's number, 01, but its "pc" marks a palette change, so the number
    // alone must not decide what is handed on.
    Bytes pc = Chunk("01pc", Bytes(4, 0xCC));
    Bytes junk = Chunk("JUNK", Bytes(3, 0xDD));
    Bytes headers = HeaderList(100000, 2, {Video(), Audio()});
    // The 5 bytes of a1 followed by the 4 of a2, which continue its run: 0 to 8.
    Bytes expected = Ramp(9);
    auto avi = [&](const std::vector<Bytes>& movi, const Bytes* index) {
        std::vector<Bytes> parts = {headers, List("movi", movi)};
        // Without an idx1 the walk has only the movi list to go by.
        if (index != nullptr) parts.push_back(Chunk("idx1", *index));
        return Riff("AVI ", parts);
    };
    // Entries take 16 bytes each: v1 at 0, a1 at 16, a2 at 32. Within an entry the id comes first,
    // then the flags at 4, the offset at 8 and the size at 12. The edits below rely on these
    // places.
    Bytes plain = Index({v1, a1, a2});
    Bytes broken = plain;
    broken[8] = 0x77;  // the first entry's offset leads nowhere
    Bytes movi = List("movi", {v1, a1, a2});
    // The base is where v1 stands in the file: 12 bytes of RIFF header and form type, the header
    // list, then 12 bytes of LIST header and movi type.
    Bytes absolute = Index({v1, a1, a2}, static_cast<uint32_t>(12 + headers.size() + 12));
    // The index as it was, then its audio entries over and over.
    Bytes repeated = plain;
    for (int i = 0; i < 50; ++i) {
        // Skips the 16 bytes of the video entry and appends those of a1 and a2, 100 entries in
        // all. The expected data stays at 9 bytes.
        repeated.insert(repeated.end(), plain.begin() + 16, plain.end());
    }
    // a2 first, then a1 before it, then a2 again.
    Bytes backwards = Index({v1, a1, a2});
    // Takes a1's entry out and puts it back behind a2's, so the index reads v1, a2, a1. The last
    // entry leads back to a chunk before a2 and is passed over, which leaves a2's 4 bytes as the
    // expected data.
    Bytes swapped(backwards.begin() + 16, backwards.begin() + 32);
    backwards.erase(backwards.begin() + 16, backwards.begin() + 32);
    backwards.insert(backwards.begin() + 32, swapped.begin(), swapped.end());
    // An audio chunk after the movi list, in a JUNK chunk of its own, named by the index.
    Bytes outside = Riff("AVI ", {headers, List("movi", {v1, a1, a2}),
                                  Chunk("JUNK", Chunk("01wb", Bytes(7, 0xAB)))});
    {
        Bytes index = Index({v1, a1, a2});
        Bytes stray(index.begin() + 16, index.begin() + 32);
        // Counted from the movi type word: 4 bytes for the word itself, the three chunks, then the
        // 8-byte header of the JUNK chunk. That is where the stray "01wb" begins.
        const uint32_t offset = static_cast<uint32_t>(4 + v1.size() + a1.size() + a2.size() + 8);
        for (int i = 0; i < 4; ++i) stray[8 + i] = static_cast<uint8_t>(offset >> (8 * i));
        index.insert(index.end(), stray.begin(), stray.end());
        Bytes idx = Chunk("idx1", index);
        outside.insert(outside.end(), idx.begin(), idx.end());
        // The idx1 was appended after Riff had built the image, so the size at byte 4 has to grow
        // with it; otherwise the index would lie past the end that the RIFF header declares. The
        // size leaves out the first 8 bytes.
        const uint32_t riff = static_cast<uint32_t>(outside.size() - 8);
        for (int i = 0; i < 4; ++i) outside[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    Bytes truncated = avi({v1, a1, Chunk("01wb", Ramp(100, 5))}, nullptr);
    // Cuts 96 of the last chunk's 100 data bytes while its header still says 100. The 4 that
    // remain continue a1, so the expected data is again 0 to 8.
    truncated.resize(truncated.size() - 96);

    return {
        {"through idx1", avi({v1, a1, a2}, &plain), 1, expected},
        {"video stream through idx1", avi({v1, a1, a2}, &plain), 0, Bytes(6, 0xEE)},
        {"without idx1, by walking movi", avi({v1, a1, junk, a2}, nullptr), 1, expected},
        {"LIST rec groups", avi({List("rec ", {v1, a1}), List("rec ", {a2})}, nullptr), 1,
         expected},
        {"a palette change is not data", avi({v1, pc, a1, a2}, nullptr), 1, expected},
        {"idx1 offsets from the file's start",
         Riff("AVI ", {headers, movi, Chunk("idx1", absolute)}), 1, expected},
        {"an idx1 that leads nowhere falls back to the walk", avi({v1, a1, a2}, &broken), 1,
         expected},
        {"a truncated chunk is clipped to the file", truncated, 1, Ramp(9)},
        {"a stream without chunks", avi({v1}, nullptr), 1, Bytes()},
        // Each chunk once, whatever the index names: entries in file order, one that repeats a
        // chunk, goes back or leads out of movi is passed over.
        {"an index naming one chunk again and again", avi({v1, a1, a2}, &repeated), 1, expected},
        {"an index that goes back", avi({v1, a1, a2}, &backwards), 1, Ramp(4, 5)},
        {"an entry outside movi", outside, 1, expected},
        {"no such stream", avi({v1, a1}, nullptr), 5, Bytes()},
    };
}

TEST(AviReaderWalk, HandsOnAStreamsChunksInFileOrder) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StreamBytes(c.file, c.stream), c.expected);
    }
}

// The first case has the header list and the movi list and is refused for its form type alone. The
// last is shorter than the 12 bytes of a RIFF header with its form type.
TEST(AviReaderWalk, RefusesWhatIsNotAnAviWithHeadersAndMovi) {
    Bytes headers = HeaderList(100000, 2, {Audio()});
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"a WAVE file", Riff("WAVE", {headers, List("movi", {})})},
        {"no movi", Riff("AVI ", {headers})},
        {"no main header", Riff("AVI ", {List("hdrl", {}), List("movi", {})})},
        {"header list cut short", Riff("AVI ", {headers}, 0xFFFFFFFF)},
        {"too short", Bytes(8, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExactCopy image(c.file);
        tavi::avi::AviLayout* layout = new tavi::avi::AviLayout;
        EXPECT_FALSE(tavi::avi::ParseAvi(image.data(), image.size(), layout));
        delete layout;
    }
}

class AviFileTest : public ::testing::Test {
  protected:
    // Runs after every test body, also one that an ASSERT ended early, so a ledger failure beside
    // another one may only be its consequence.
    void TearDown() override { EXPECT_EQ(tavi::testing::LedgerReport(), ""); }

    // Hands the caller a file to release with AVIFileRelease. The check is an EXPECT because
    // googletest's ASSERT macros need a function that returns void; callers therefore test the
    // pointer themselves. Each call writes the same t.avi, so a loop releases one file before it
    // opens the next.
    PAVIFILE Open(const Bytes& file) {
        PAVIFILE avi = nullptr;
        EXPECT_EQ(AVIFileOpenA(&avi, dir_.Write("t.avi", file).c_str(), OF_READ, nullptr),
                  AVIERR_OK);
        return avi;
    }

    TempDir dir_;
};

// With a frame time the rate is 1000000 over the microseconds, in lowest terms: 100000 gives 10/1,
// while 33367 shares no factor with 1000000 and stays as it is. With a frame time of 0 the first
// stream's rate and scale stand in, and without streams all are 0.
TEST_F(AviFileTest, FileTimeBaseIsTheFrameRateOrTheFirstStreamsRate) {
    const struct {
        const char* what;
        Bytes headers;
        // The length counts frames and covers the longest stream, rounded up. At 25 frames a
        // second, 16001 samples at 8000 Hz last 50.003 frames and give 51, more than the header's
        // 25. In the first case 8000 samples make only 10 frames, so the header's 20 stands.
        DWORD rate, scale, length;
    } cases[] = {
        {"10 fps, 20 frames", HeaderList(100000, 20, {Video(), Audio(8000, 8000)}), 10, 1, 20},
        {"29.97 fps", HeaderList(33367, 30, {Video()}), 1000000, 33367, 30},
        {"audio longer than the video", HeaderList(40000, 25, {Video(), Audio(8000, 16001)}), 25, 1,
         51},
        {"audio only", HeaderList(0, 0, {Audio(22050, 44100)}), 22050, 1, 44100},
        {"no streams", HeaderList(0, 0, {}), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PAVIFILE avi = Open(Riff("AVI ", {c.headers, List("movi", {})}));
        ASSERT_NE(avi, nullptr);
        AVIFILEINFOA info;
        ASSERT_EQ(AVIFileInfoA(avi, &info, sizeof(info)), AVIERR_OK);
        EXPECT_EQ(info.dwRate, c.rate);
        EXPECT_EQ(info.dwScale, c.scale);
        EXPECT_EQ(info.dwLength, c.length);
        EXPECT_EQ(info.dwWidth, 64u);
        EXPECT_EQ(AVIFileRelease(avi), 0u);
    }
}

TEST_F(AviFileTest, StreamsAnswerWithTheirHeadersFormatsAndBytes) {
    Bytes a = Chunk("01wb", Ramp(9));
    PAVIFILE avi = Open(Riff("AVI ", {HeaderList(100000, 2, {Video(), Audio(8000, 9)}),
                                      List("movi", {Chunk("00dc", Bytes(6, 1)), a})}));
    ASSERT_NE(avi, nullptr);
    AVIFILEINFOA info;
    ASSERT_EQ(AVIFileInfoA(avi, &info, sizeof(info)), AVIERR_OK);
    EXPECT_EQ(info.dwStreams, 2u);

    PAVISTREAM stream = nullptr;
    // A type of 0 counts streams of every type, so the two streams have the numbers 0 and 1, and 2
    // is past the end.
    EXPECT_EQ(AVIFileGetStream(avi, &stream, 0, 2), AVIERR_NODATA);
    EXPECT_EQ(stream, nullptr);
    // The audio is the file's second stream but the first of its type, hence number 0.
    ASSERT_EQ(AVIFileGetStream(avi, &stream, streamtypeAUDIO, 0), AVIERR_OK) << "counted by type";
    AVISTREAMINFOA streamInfo;
    ASSERT_EQ(AVIStreamInfoA(stream, &streamInfo, sizeof(streamInfo)), AVIERR_OK);
    EXPECT_EQ(streamInfo.fccType, streamtypeAUDIO);
    EXPECT_EQ(streamInfo.dwRate, 8000u);
    EXPECT_EQ(streamInfo.dwLength, 9u);

    // The format: its size on a null record, a short record refused, the whole one copied.
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(stream, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 16);
    uint8_t format[18] = {};
    // The size goes in as the room in the buffer and comes back as the size of the format, so it
    // is set anew before each call. Here 10 is less than the 16 that the format needs.
    size = 10;
    EXPECT_EQ(AVIStreamReadFormat(stream, 0, format, &size), AVIERR_BUFFERTOOSMALL);
    size = sizeof(format);
    ASSERT_EQ(AVIStreamReadFormat(stream, 0, format, &size), AVIERR_OK);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(0, std::memcmp(format, PcmRecord(1, 8000, 8).data(), 16));

    // Reads in samples, bounded by the buffer and by the stream's end.
    uint8_t bytes[32] = {};
    LONG bytesRead = -1;
    LONG samplesRead = -1;
    // One sample is one byte in this stream, so both counts agree: 100 are asked for and 4 fit.
    // The next read starts at 3 of 9 and gets the remaining 6.
    ASSERT_EQ(AVIStreamRead(stream, 0, 100, bytes, 4, &bytesRead, &samplesRead), AVIERR_OK);
    EXPECT_EQ(bytesRead, 4);
    EXPECT_EQ(samplesRead, 4);
    ASSERT_EQ(AVIStreamRead(stream, 3, 100, bytes, sizeof(bytes), &bytesRead, &samplesRead),
              AVIERR_OK);
    EXPECT_EQ(bytesRead, 6);
    EXPECT_EQ(0, std::memcmp(bytes, Ramp(6, 3).data(), 6));
    ASSERT_EQ(AVIStreamRead(stream, 0, 100, nullptr, 0, &bytesRead, &samplesRead), AVIERR_OK);
    EXPECT_EQ(bytesRead, 9) << "a null buffer asks for the size";
    EXPECT_EQ(AVIStreamRead(stream, -1, 1, bytes, 1, &bytesRead, &samplesRead), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, format, 16), AVIERR_READONLY);

    // Streams keep the file's bytes alive after the file is released.
    EXPECT_EQ(AVIFileRelease(avi), 0u);
    ASSERT_EQ(AVIStreamRead(stream, 0, 9, bytes, 9, &bytesRead, &samplesRead), AVIERR_OK);
    EXPECT_EQ(0, std::memcmp(bytes, Ramp(9).data(), 9));
    EXPECT_EQ(AVIStreamRelease(stream), 0u);
}

// A read of `samples` from `start`: its result, bytes and samples.
struct ReadResult {
    HRESULT result;
    LONG bytes;
    LONG samples;
    bool operator==(const ReadResult& o) const {
        return result == o.result && bytes == o.bytes && samples == o.samples;
    }
};
// EXPECT_EQ prints both sides through this operator when they differ. The result is in hex, as
// HRESULT codes are usually written, and dec is set back because the base sticks to the stream.
std::ostream& operator<<(std::ostream& os, const ReadResult& r) {
    return os << "{" << std::hex << r.result << std::dec << ", " << r.bytes << ", " << r.samples
              << "}";
}

ReadResult ReadOf(PAVISTREAM stream, LONG start, LONG samples, LONG bufferBytes) {
    Bytes buffer(static_cast<size_t>(bufferBytes > 0 ? bufferBytes : 1));
    // Neither count can be -1 after a proper answer, so a value that the call leaves unwritten
    // shows up. The cases below expect zeros even from a read that fails.
    ReadResult r = {0, -1, -1};
    r.result = AVIStreamRead(stream, start, samples, bufferBytes > 0 ? buffer.data() : nullptr,
                             bufferBytes > 0 ? bufferBytes : 0, &r.bytes, &r.samples);
    return r;
}

// Positions count samples from the stream's start: without a sample size (VBR audio, video) a
// sample is a chunk, with one a run of that many bytes across chunks. A convenient read is a
// chunk's worth; no read passes the stream's end.
TEST_F(AviFileTest, ReadsCountTheStreamsOwnSamples) {
    // A rate of 44100 over a scale of 1152 makes each stream sample last 1152/44100 of a second,
    // and with a sample size of 0 it is one whole chunk, whatever its bytes.
    AviStreamSpec chunked = {"auds", 1152, 44100, 3, 0, PcmRecord(1, 44100, 16)};
    chunked.format[0] = 0x55;  // MPEG layer III
    AviStreamSpec sized = Audio(8000, 9);
    const std::vector<Bytes> chunks = {Chunk("00wb", Ramp(5)), Chunk("00wb", Ramp(3, 5)),
                                       Chunk("00wb", Ramp(7, 8))};
    const std::vector<Bytes> sizedChunks = {Chunk("00wb", Ramp(5)), Chunk("00wb", Ramp(4, 5))};
    Bytes headerStart = HeaderList(0, 0, {sized});
    // The second stream header's dwStart: 10.
    Bytes started = Riff("AVI ", {headerStart, List("movi", sizedChunks)});
    for (size_t at = 0; at + 8 <= started.size(); ++at) {
        // The chunk's id and size take 8 bytes, and seven 32-bit fields, 28 bytes, stand before
        // dwStart. StreamHeader wrote it as 0, so setting its low byte is enough for 10.
        if (std::memcmp(&started[at], "strh", 4) == 0) started[at + 8 + 28] = 10;
    }
    const struct {
        const char* what;
        Bytes file;
        // Valid positions run from start to start + length. A read at the end succeeds with
        // nothing, as at 9 in the stream of 9 samples; one before the start is a bad parameter, as
        // at 9 in the stream that starts at 10.
        LONG start, length;
        // A buffer of 0 passes null and asks for sizes. With chunks of 5, 3 and 7 bytes, three
        // samples into 12 bytes give 5 + 3 = 8, since the third would need 15; into 6 bytes the
        // last chunk does not fit at all. With a sample size of 1 and chunks of 5 and 4, a
        // convenient read from 2 gives the 3 bytes left of its chunk, while 100 samples from 3
        // cross into the next and give 6.
        std::vector<std::pair<std::vector<LONG>, ReadResult>> reads;  // start, samples, buffer
    } cases[] = {
        {"no sample size: a chunk a sample",
         Riff("AVI ", {HeaderList(0, 0, {chunked}), List("movi", chunks)}),
         0,
         3,
         {
             {{0, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 5, 1}},
             {{1, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 3, 1}},
             {{0, 2, 0}, {AVIERR_OK, 8, 2}},
             {{0, 3, 12}, {AVIERR_OK, 8, 2}},  // only whole chunks fit
             {{2, 1, 6}, {AVIERR_BUFFERTOOSMALL, 0, 0}},
             {{2, 5, 7}, {AVIERR_OK, 7, 1}},
             {{3, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 0, 0}},  // the end
         }},
        {"a sample size of 1: bytes across chunks",
         Riff("AVI ", {HeaderList(0, 0, {sized}), List("movi", sizedChunks)}),
         0,
         9,
         {
             {{0, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 5, 5}},
             {{2, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 3, 3}},
             {{5, AVISTREAMREAD_CONVENIENT, 0}, {AVIERR_OK, 4, 4}},
             {{3, 100, 0}, {AVIERR_OK, 6, 6}},
             {{9, 1, 0}, {AVIERR_OK, 0, 0}},
         }},
        {"the header's length ends the stream",
         Riff("AVI ", {HeaderList(0, 0, {Audio(8000, 4)}), List("movi", sizedChunks)}),
         0,
         4,
         {{{0, 100, 0}, {AVIERR_OK, 4, 4}}, {{4, 1, 0}, {AVIERR_OK, 0, 0}}}},
        {"a stream that starts at 10",
         started,
         10,
         9,
         {{{10, 2, 2}, {AVIERR_OK, 2, 2}}, {{9, 1, 0}, {AVIERR_BADPARAM, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PAVIFILE avi = Open(c.file);
        ASSERT_NE(avi, nullptr);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(avi, &stream, streamtypeAUDIO, 0), AVIERR_OK);
        EXPECT_EQ(AVIStreamStart(stream), c.start);
        EXPECT_EQ(AVIStreamLength(stream), c.length);
        EXPECT_EQ(AVIStreamEnd(stream), c.start + c.length);
        for (const auto& read : c.reads) {
            SCOPED_TRACE(::testing::Message() << "read " << read.first[1] << " from "
                                              << read.first[0] << " into " << read.first[2]);
            // Each read names its own start, so the rows may go back, as from sample 1 to 0.
            EXPECT_EQ(ReadOf(stream, read.first[0], read.first[1], read.first[2]), read.second);
        }
        EXPECT_EQ(AVIStreamRelease(stream), 0u);
        EXPECT_EQ(AVIFileRelease(avi), 0u);
    }
    EXPECT_EQ(AVIStreamStart(nullptr), -1);
    EXPECT_EQ(AVIStreamLength(nullptr), -1);
}

TEST_F(AviFileTest, OpenRefusesWhatIsNotAReadableAvi) {
    // Starts as a value that is not null, so the check below proves that a failed open clears the
    // pointer.
    PAVIFILE avi = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&avi, (dir_.path() + "/missing.avi").c_str(), OF_READ, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(avi, nullptr);
    // A directory exists but does not open as a file, so it gets the same code as a missing path.
    // What opens but holds no AVI gets AVIERR_FILEREAD below, whatever its extension: a WAVE named
    // w.avi or an empty file.
    EXPECT_EQ(AVIFileOpenA(&avi, dir_.path().c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    std::string wave = dir_.Write(
        "w.avi", Riff("WAVE", {Chunk("fmt ", PcmRecord(1, 8000, 8)), Chunk("data", Ramp(4))}));
    EXPECT_EQ(AVIFileOpenA(&avi, wave.c_str(), OF_READ, nullptr), AVIERR_FILEREAD);
    EXPECT_EQ(AVIFileOpenA(&avi, dir_.Write("e.avi", Bytes()).c_str(), OF_READ, nullptr),
              AVIERR_FILEREAD);
    EXPECT_EQ(avi, nullptr);
}

}  // namespace
}  // namespace tavi::test
