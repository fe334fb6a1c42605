// The description's count of MPEG audio frames, over streams built frame by frame: each layer
// and version, past an ID3v2 tag and bytes between frames, a cut last frame, and Xing/Info and
// VBRI headers, whose count is taken unless the bytes cannot hold it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe/describe.h"

namespace tavi::test {
namespace {

using Stream = std::vector<uint8_t>;

struct Kind {
    uint8_t header[4];
    size_t bytes;  // the frame's length, from the standard's formula
    uint64_t samples;
};
// MPEG-1 layer III 128 kbit/s 44.1 kHz stereo; MPEG-2 layer III 64 kbit/s 22.05 kHz;
// MPEG-2.5 layer III 8 kbit/s 8 kHz; MPEG-1 layer II 192 kbit/s 48 kHz; MPEG-1 layer I
// 384 kbit/s 44.1 kHz.
const Kind kLayer3 = {{0xFF, 0xFB, 0x90, 0x00}, 417, 1152};
const Kind kMpeg2 = {{0xFF, 0xF3, 0x80, 0x00}, 208, 576};
const Kind kMpeg25 = {{0xFF, 0xE3, 0x18, 0xC0}, 72, 576};
const Kind kLayer2 = {{0xFF, 0xFD, 0xA4, 0x00}, 576, 1152};
const Kind kLayer1 = {{0xFF, 0xFF, 0xC0, 0x00}, 416, 384};

void Frames(Stream* s, const Kind& kind, int count) {
    for (int i = 0; i < count; ++i) {
        s->insert(s->end(), kind.header, kind.header + 4);
        s->resize(s->size() + kind.bytes - 4, static_cast<uint8_t>(0x11 * (i % 7)));
    }
}

void Bytes(Stream* s, std::initializer_list<uint8_t> bytes) {
    s->insert(s->end(), bytes);
}

// A first frame (MPEG-1 layer III stereo) that carries a Xing/Info or VBRI header counting
// `count` frames.
void HeaderFrame(Stream* s, const char* tag, uint32_t count) {
    const size_t at = s->size();
    Frames(s, kLayer3, 1);
    const size_t where = std::string(tag) == "VBRI" ? 36 : 4 + 32;
    const size_t countAt = std::string(tag) == "VBRI" ? where + 14 : where + 8;
    std::copy(tag, tag + 4, s->begin() + static_cast<long>(at + where));
    if (std::string(tag) != "VBRI") (*s)[at + where + 7] = 1;  // flags: frames
    for (int i = 0; i < 4; ++i)
        (*s)[at + countAt + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (24 - 8 * i));
}

TEST(DescribeMpegFrames, CountsTheFramesAsTheDecoderMeetsThem) {
    struct Case {
        const char* what;
        Stream stream;
        uint64_t frames;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, uint64_t frames, auto build) {
        Case c{what, {}, frames};
        build(&c.stream);
        cases.push_back(c);
    };
    add("MPEG-1 layer III", 10 * 1152, [](Stream* s) { Frames(s, kLayer3, 10); });
    add("MPEG-2 layer III", 12 * 576, [](Stream* s) { Frames(s, kMpeg2, 12); });
    add("MPEG-2.5 layer III, mono", 9 * 576, [](Stream* s) { Frames(s, kMpeg25, 9); });
    add("MPEG-1 layer II", 7 * 1152, [](Stream* s) { Frames(s, kLayer2, 7); });
    add("MPEG-1 layer I", 8 * 384, [](Stream* s) { Frames(s, kLayer1, 8); });
    add("an ID3v2 tag whose body holds a frame header", 5 * 1152, [](Stream* s) {
        Bytes(s, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 40});
        Frames(s, kLayer3, 1);  // 417 bytes, but the tag says 40: cut inside the tag
        s->resize(10 + 40);
        Frames(s, kLayer3, 5);
    });
    add("bytes between frames, a stray header among them", 10 * 1152, [](Stream* s) {
        Frames(s, kLayer3, 5);
        Bytes(s, {0x00, 0xFF, 0xFB, 0x90, 0x00, 0x12, 0xFF, 0xFF, 0x34});
        Frames(s, kLayer3, 5);
    });
    add("a header of another rate inside the stream", 6 * 1152, [](Stream* s) {
        Frames(s, kLayer3, 3);
        Bytes(s, {0xFF, 0xF3, 0x80, 0x00});
        Frames(s, kLayer3, 3);
    });
    add("a cut last frame", 4 * 1152, [](Stream* s) {
        Frames(s, kLayer3, 5);
        s->resize(s->size() - 200);
    });
    add("nothing but zeros", 0, [](Stream* s) { s->resize(5000); });
    // A header frame's tag, its count, the frames that follow it, and what the stream counts.
    struct Header {
        const char* what;
        const char* tag;
        uint32_t count;
        int following;
        uint64_t frames;
    };
    const Header kHeaders[] = {
        {"an Info header's count, its own frame no sound", "Info", 40, 40, 40 * 1152},
        {"a Xing header's count, though fewer frames follow", "Xing", 30, 20, 30 * 1152},
        {"a Xing count the bytes cannot hold: the frames counted", "Xing", 1000000, 3, 4 * 1152},
        {"a VBRI header's count", "VBRI", 25, 25, 25 * 1152},
    };
    for (const Header& h : kHeaders) {
        Case c{h.what, {}, h.frames};
        HeaderFrame(&c.stream, h.tag, h.count);
        Frames(&c.stream, kLayer3, h.following);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavi::describe::MpegAudioFrames(c.stream.data(), c.stream.size()), c.frames);
    }
    EXPECT_EQ(tavi::describe::MpegAudioFrames(nullptr, 0), 0u);
}

}  // namespace
}  // namespace tavi::test
