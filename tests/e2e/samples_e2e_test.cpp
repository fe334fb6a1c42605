// A host's view of the sample operations: an overview, frames and PCM read back, and a saved
// file that sox reads and the library opens again, through the public header only.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/host_support.h"
#include "sources/fixtures.h"
#include "tavi_sound.h"

namespace {

using host::Format;

// One second of 16-bit stereo: a 441 Hz sine on the left, silence on the right, and full scale
// on both from frame 30870 to 35280, which the ninth of ten overview columns covers.
std::vector<uint8_t> SineSecond() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 44100; ++i) {
        const bool loud = i >= 30870 && i <= 35280;
        int16_t left =
            loud ? 32767
                 : static_cast<int16_t>(std::lround(20000.0 * std::sin(i * 2 * M_PI / 100)));
        int16_t right = loud ? 32767 : 0;
        for (int16_t s : {left, right}) {
            bytes.push_back(static_cast<uint8_t>(s & 0xFF));
            bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    return bytes;
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) != 0) out.append(chunk, got);
    pclose(pipe);
    return out;
}

TEST(HostSamples, OverviewFramesPcmAndASavedFileThatOpensAgain) {
    PCMWAVEFORMAT format = Format(44100, 2, 16);
    std::vector<uint8_t> sound = SineSecond();
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(sound.size()), sound.data());
    ASSERT_NE(wave, nullptr);

    // Ten columns: the sine averages out to about silence, full scale does not.
    uint8_t columns[10];
    ASSERT_EQ(wave->GetOverview(wave, 0, 999, 10, columns), nullptr);
    for (int i = 0; i < 10; ++i) {
        if (i != 8) {
            EXPECT_NEAR(columns[i], 128, 2) << i;
        }
    }
    EXPECT_EQ(columns[8], 255);

    // 500..509 ms is frames 22050 to 22446, the frame in which 509 ms begins; the rest of the
    // room stays silent.
    std::vector<uint8_t> frames(400 * 4, 0xEE);
    ASSERT_EQ(wave->ReadFrames(wave, 500, 509, frames.data(), static_cast<uint32_t>(frames.size())),
              nullptr);
    EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + 397 * 4, sound.begin() + 22050 * 4));
    EXPECT_EQ(std::vector<uint8_t>(frames.begin() + 397 * 4, frames.end()),
              std::vector<uint8_t>(12, 0));

    PCMWAVEFORMAT back;
    uint32_t count = static_cast<uint32_t>(sound.size());
    std::vector<uint8_t> pcm(count);
    ASSERT_EQ(wave->ReadPcm(wave, &back, &count, pcm.data()), nullptr);
    EXPECT_EQ(std::memcmp(&back, &format, sizeof(format)), 0);
    EXPECT_EQ(pcm, sound);

    char dir[] = "/tmp/tavi_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string saved = std::string(dir) + "/sine.WAV";
    ASSERT_EQ(wave->SaveAs(wave, (std::string(dir) + "/sine.raw").c_str()), nullptr);
    ASSERT_EQ(wave->Close(wave), nullptr);

    if (system("command -v sox >/dev/null 2>&1") == 0) {
        EXPECT_EQ(Capture("soxi -r " + saved), "44100\n");
        EXPECT_EQ(Capture("soxi -c " + saved), "2\n");
        EXPECT_EQ(Capture("soxi -b " + saved), "16\n");
        std::string raw = Capture("sox -V1 " + saved + " -t raw -");
        EXPECT_TRUE(raw.size() == sound.size() &&
                    std::memcmp(raw.data(), sound.data(), raw.size()) == 0);
    }

    WaveObject* opened = AudioOpenWave(0, 0, saved.c_str());
    ASSERT_NE(opened, nullptr);
    count = static_cast<uint32_t>(sound.size());
    std::fill(pcm.begin(), pcm.end(), 0);
    ASSERT_EQ(opened->ReadPcm(opened, &back, &count, pcm.data()), nullptr);
    EXPECT_EQ(std::memcmp(&back, &format, sizeof(format)), 0);
    EXPECT_EQ(pcm, sound);
    EXPECT_EQ(opened->Close(opened), nullptr);

    unlink(saved.c_str());
    rmdir(dir);
}

std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) != 0) out.append(chunk, got);
    fclose(file);
    return out;
}

// The overview level of a float sample.
int FloatLevel(float v) {
    if (v != v) return 128;
    const float level = std::floor(128.0f + 128.0f * v);
    return level < 0 ? 0 : (level > 255 ? 255 : static_cast<int>(level));
}

// A 32-bit float WAV made by sox: its info, its PCM, overview and frames by its values, and a
// save that sox reads back sample for sample.
TEST(HostSamples, AFloatFileIsReadDrawnAndSavedByItsValues) {
    const std::string path = tavi::test::Fixture("sox_f32_stereo.wav");
    ASSERT_FALSE(path.empty()) << "fixtures could not be made";
    const std::string decoded = ReadFile(tavi::test::Fixture("sox_f32_stereo.raw"));
    ASSERT_EQ(decoded.size(), 11025u * 8);
    std::vector<float> values(decoded.size() / 4);
    std::memcpy(values.data(), decoded.data(), decoded.size());

    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    ASSERT_NE(wave, nullptr);
    WaveInfo info;
    ASSERT_EQ(wave->GetInfo(wave, &info), nullptr);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 32);
    EXPECT_EQ(info.bufferBytes, decoded.size());
    EXPECT_EQ(info.durationMs, 250);

    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    std::vector<uint8_t> pcm(count);
    ASSERT_EQ(wave->ReadPcm(wave, &format, &count, pcm.data()), nullptr);
    EXPECT_EQ(format.wf.wFormatTag, 3);
    EXPECT_EQ(format.wBitsPerSample, 32);
    EXPECT_EQ(format.wf.nBlockAlign, 8);
    EXPECT_TRUE(count == decoded.size() && std::memcmp(pcm.data(), decoded.data(), count) == 0);

    // One column per frame of 0..9 ms (441 frames): column 0 is the first left sample, column
    // i the frame before it and the left sample of frame i.
    std::vector<uint8_t> columns(441);
    ASSERT_EQ(wave->GetOverview(wave, 0, 9, 441, columns.data()), nullptr);
    int wrong = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int expected = i == 0 ? FloatLevel(values[0])
                                    : (FloatLevel(values[2 * i - 2]) +
                                       FloatLevel(values[2 * i - 1]) + FloatLevel(values[2 * i])) /
                                          3;
        if (columns[i] != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "columns that differ from the file's values";
    EXPECT_GT(*std::max_element(columns.begin(), columns.end()), 200);

    // -1 ms is 44 frames before the sound: 0.0 in every byte, then the file's frames.
    std::vector<uint8_t> frames(100 * 8, 0xEE);
    ASSERT_EQ(wave->ReadFrames(wave, -1, 5, frames.data(), static_cast<uint32_t>(frames.size())),
              nullptr);
    EXPECT_EQ(std::vector<uint8_t>(frames.begin(), frames.begin() + 44 * 8),
              std::vector<uint8_t>(44 * 8, 0));
    EXPECT_EQ(std::memcmp(frames.data() + 44 * 8, decoded.data(), 56 * 8), 0);

    char dir[] = "/tmp/tavi_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string saved = std::string(dir) + "/float.WAV";
    ASSERT_EQ(wave->SaveAs(wave, saved.c_str()), nullptr);
    ASSERT_EQ(wave->Close(wave), nullptr);
    if (system("command -v sox >/dev/null 2>&1") == 0) {
        EXPECT_EQ(Capture("soxi -e " + saved), "Floating Point PCM\n");
        EXPECT_EQ(Capture("soxi -b " + saved), "32\n");
        EXPECT_EQ(Capture("sox -V1 " + saved + " -t f32 -"), decoded);
    }
    WaveObject* opened = AudioOpenWave(0, 0, saved.c_str());
    ASSERT_NE(opened, nullptr);
    count = info.bufferBytes;
    ASSERT_EQ(opened->ReadPcm(opened, &format, &count, pcm.data()), nullptr);
    EXPECT_EQ(format.wf.wFormatTag, 3);
    EXPECT_TRUE(count == decoded.size() && std::memcmp(pcm.data(), decoded.data(), count) == 0);
    EXPECT_EQ(opened->Close(opened), nullptr);
    unlink(saved.c_str());
    rmdir(dir);
}

}  // namespace
