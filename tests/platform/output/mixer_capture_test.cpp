// What the mixer plays, heard through the capture driver: DirectSound's volume and pan law,
// buffers summed, frequency by resampling, sample-exact placement, and a cursor in real time.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/dsound/dsound_helpers.h"
#include "platform/output/capture_file.h"
#include "platform/posix/base/clock.h"

namespace tavi::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Reads the capture file, checking that it is the 32-bit float 48000 Hz stereo WAV it claims.
std::vector<float> ReadCapture(const std::string& path) {
    const std::vector<uint8_t> bytes = tavi::capture::ReadBytes(path);
    EXPECT_GE(bytes.size(), 12u) << path;
    if (bytes.size() < 12) return {};
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(Le32(&bytes[4]), bytes.size() - 8);
    EXPECT_EQ(std::memcmp(&bytes[8], "WAVE", 4), 0);
    bool sawFormat = false, sawData = false;
    tavi::capture::ForEachChunk(bytes,
                                [&](const uint8_t* id, const uint8_t* body, uint32_t, bool whole) {
                                    if (std::memcmp(id, "fmt ", 4) == 0) {
                                        sawFormat = true;
                                        EXPECT_EQ(Le16(body), WAVE_FORMAT_IEEE_FLOAT);
                                        EXPECT_EQ(Le16(body + 2), 2u);
                                        EXPECT_EQ(Le32(body + 4), 48000u);
                                        EXPECT_EQ(Le32(body + 8), 48000u * 8u);
                                        EXPECT_EQ(Le16(body + 12), 8u);
                                        EXPECT_EQ(Le16(body + 14), 32u);
                                    } else if (std::memcmp(id, "data", 4) == 0) {
                                        sawData = true;
                                        EXPECT_TRUE(whole);
                                    }
                                });
    EXPECT_TRUE(sawFormat);
    EXPECT_TRUE(sawData);
    return tavi::capture::FloatData(bytes);
}

std::vector<uint8_t> Tone16(
    uint32_t rate, uint16_t channels, double seconds,
    std::vector<std::pair<double, double>> perChannel /* {hz, amplitude} */) {
    uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c) {
            double v = perChannel[c].second * std::sin(2 * kPi * perChannel[c].first * i / rate);
            int16_t s = static_cast<int16_t>(std::lround(v * 32767.0));
            std::memcpy(&bytes[(static_cast<size_t>(i) * channels + c) * 2], &s, 2);
        }
    }
    return bytes;
}

// The amplitude of `hz` in `n` frames of one channel from `start` (a whole number of cycles).
double Amplitude(const std::vector<float>& s, int channel, size_t start, size_t n, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = s[2 * (start + i) + channel];
        re += x * std::cos(2 * kPi * hz * i / 48000.0);
        im += x * std::sin(2 * kPi * hz * i / 48000.0);
    }
    return 2.0 * std::sqrt(re * re + im * im) / n;
}

double Rms(const std::vector<float>& s, int channel, size_t start, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[2 * (start + i) + channel]) * s[2 * (start + i) + channel];
    return std::sqrt(sum / n);
}

// First and one past the last frame with any sound, in either channel or in one (0 or 1).
std::pair<size_t, size_t> Span(const std::vector<float>& s, int channel = -1) {
    size_t frames = s.size() / 2, first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        const bool left = channel != 1 && std::fabs(s[2 * i]) > 1e-6f;
        const bool right = channel != 0 && std::fabs(s[2 * i + 1]) > 1e-6f;
        if (left || right) {
            if (first == frames) first = i;
            last = i + 1;
        }
    }
    return {first, last};
}

class Capture : public DirectSoundTest {
  protected:
    void SetUp() override {
        path_ = "/tmp/tavi_capture_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
        tavi::testing::UseAudioDriver(("capture:" + path_).c_str());
        DirectSoundTest::SetUp();
    }
    void TearDown() override {
        DirectSoundTest::TearDown();
        tavi::testing::UseAudioDriver(nullptr);
        std::remove(path_.c_str());
    }

    // A buffer of the whole record at `record` (plain or extensible), filled with `bytes`.
    IDirectSoundBuffer* Load(const std::vector<uint8_t>& bytes, WAVEFORMATEX* record) {
        DSBUFFERDESC desc = Desc(static_cast<DWORD>(bytes.size()), record);
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        if (buffer == nullptr) return nullptr;
        buffers_.push_back(buffer);
        LPVOID a1, a2;
        DWORD b1, b2;
        EXPECT_EQ(buffer->Lock(0, static_cast<DWORD>(bytes.size()), &a1, &b1, &a2, &b2, 0), DS_OK);
        std::memcpy(a1, bytes.data(), b1);
        EXPECT_EQ(buffer->Unlock(a1, b1, a2, b2), DS_OK);
        return buffer;
    }
    IDirectSoundBuffer* Load(const std::vector<uint8_t>& bytes, WAVEFORMATEX format) {
        return Load(bytes, &format);
    }

    // Waits (up to 5 s, for a loaded machine) until every buffer has played out, then a little
    // more for the end tail.
    void WaitPlayedOut() {
        for (int waited = 0; waited < 5000; waited += 5) {
            bool playing = false;
            for (IDirectSoundBuffer* b : buffers_)
                playing = playing || (Status(b) & DSBSTATUS_PLAYING);
            if (!playing) break;
            SleepMs(5);
        }
        SleepMs(30);
    }

    // Releases everything, which finishes the file, and reads it back.
    std::vector<float> Finish() {
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        buffers_.clear();
        ds_->Release();
        ds_ = nullptr;
        return ReadCapture(path_);
    }

    std::string path_;
};

TEST_F(Capture, VolumeAndPanFollowDirectSoundsLaw) {
    IDirectSoundBuffer* buffer = Load(Tone16(44100, 1, 0.6, {{1000, 0.5}}), Pcm(44100, 1, 16));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
    ASSERT_EQ(buffer->SetPan(3000), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    ASSERT_GT(last, first + 24000);
    size_t mid = first + 4800;
    const double source = 0.5 / std::sqrt(2.0);
    double left = 20 * std::log10(Rms(s, 0, mid, 19200) / source);
    double right = 20 * std::log10(Rms(s, 1, mid, 19200) / source);
    EXPECT_NEAR(left, -36.0, 0.1);
    EXPECT_NEAR(right, -6.0, 0.1);
}

TEST_F(Capture, BuffersAreSummedMonoIntoBothChannels) {
    IDirectSoundBuffer* mono = Load(Tone16(44100, 1, 0.6, {{440, 0.25}}), Pcm(44100, 1, 16));
    IDirectSoundBuffer* stereo =
        Load(Tone16(22050, 2, 0.6, {{1000, 0.25}, {2000, 0.25}}), Pcm(22050, 2, 16));
    ASSERT_NE(mono, nullptr);
    ASSERT_NE(stereo, nullptr);
    ASSERT_EQ(mono->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(stereo->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    ASSERT_GT(last, first + 24000);
    size_t at = first + 4800;
    EXPECT_NEAR(Amplitude(s, 0, at, 12000, 440), 0.25, 0.004);
    EXPECT_NEAR(Amplitude(s, 1, at, 12000, 440), 0.25, 0.004);
    EXPECT_NEAR(Amplitude(s, 0, at, 12000, 1000), 0.25, 0.004);
    EXPECT_NEAR(Amplitude(s, 1, at, 12000, 2000), 0.25, 0.004);
    EXPECT_LT(Amplitude(s, 0, at, 12000, 2000), 0.002);
    EXPECT_LT(Amplitude(s, 1, at, 12000, 1000), 0.002);
}

TEST_F(Capture, HalfTheFrequencyIsAnOctaveDownForTwiceAsLong) {
    IDirectSoundBuffer* buffer =
        Load(Tone16(44100, 2, 0.4, {{1000, 0.5}, {1000, 0.5}}), Pcm(44100, 2, 16));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->SetFrequency(22050), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    // 0.4 s of sound at half speed: 0.8 s, to within the kernel's tail.
    EXPECT_NEAR(static_cast<double>(last - first), 0.8 * 48000, 48.0);
    size_t at = first + 4800;
    EXPECT_NEAR(Amplitude(s, 0, at, 24000, 500), 0.5, 0.005);
    EXPECT_LT(Amplitude(s, 0, at, 24000, 1000), 0.002);
}

// An extensible record's samples are the PCM of their containers: 20 valid bits in 24.
TEST_F(Capture, ExtensiblePcmPlaysAsThePcmOfItsContainers) {
    const uint32_t frames = 14400;
    std::vector<uint8_t> bytes(frames * 3);
    for (uint32_t i = 0; i < frames; ++i) {
        double v = 0.5 * std::sin(2 * kPi * 1000 * i / 48000.0);
        int32_t s = static_cast<int32_t>(std::lround(v * 524287.0)) * 16;  // low 4 bits clear
        bytes[3 * i] = static_cast<uint8_t>(s);
        bytes[3 * i + 1] = static_cast<uint8_t>(s >> 8);
        bytes[3 * i + 2] = static_cast<uint8_t>(s >> 16);
    }
    Extensible record = ExtensiblePcm(48000, 1, 24);
    record.validBits = 20;
    IDirectSoundBuffer* buffer = Load(bytes, &record.format);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    EXPECT_NEAR(static_cast<double>(last - first), frames, 48.0);
    EXPECT_NEAR(Amplitude(s, 0, first + 2400, 9600, 1000), 0.5, 0.005);
    EXPECT_NEAR(Amplitude(s, 1, first + 2400, 9600, 1000), 0.5, 0.005);
}

std::vector<uint8_t> ToneFloat(uint32_t rate, uint16_t channels, double seconds, double hz,
                               double amplitude) {
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
        for (uint16_t c = 0; c < channels; ++c)
            std::memcpy(&bytes[(static_cast<size_t>(i) * channels + c) * 4], &v, 4);
    }
    return bytes;
}

// A float tone at -6 dBFS is heard at -6 dB, in a plain record and in an extensible one, with
// the same volume law as integer samples.
TEST_F(Capture, FloatTonesPlayAtTheirLevel) {
    const double amplitude = std::pow(10.0, -6.0 / 20);
    IDirectSoundBuffer* plain = Load(ToneFloat(44100, 1, 0.6, 1000, amplitude), Float(44100, 1));
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->SetPan(-10000), DS_OK);  // left only
    Extensible record = ExtensibleFloat(96000, 2);
    std::vector<uint8_t> bytes = ToneFloat(96000, 2, 0.6, 2000, amplitude);
    IDirectSoundBuffer* extensible = Load(bytes, &record.format);
    ASSERT_NE(extensible, nullptr);
    ASSERT_EQ(extensible->SetPan(10000), DS_OK);  // right only
    ASSERT_EQ(extensible->SetVolume(-600), DS_OK);
    ASSERT_EQ(plain->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(extensible->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    // Each buffer has a channel of its own, and the two Play calls may land in different
    // periods: each span is measured on its own channel.
    auto [firstLeft, lastLeft] = Span(s, 0);
    auto [firstRight, lastRight] = Span(s, 1);
    EXPECT_NEAR(static_cast<double>(lastLeft - firstLeft), 0.6 * 48000, 48.0);
    EXPECT_NEAR(static_cast<double>(lastRight - firstRight), 0.6 * 48000, 48.0);
    const size_t midLeft = firstLeft + 4800, midRight = firstRight + 4800;
    EXPECT_NEAR(20 * std::log10(Rms(s, 0, midLeft, 19200) * std::sqrt(2.0)), -6.0, 0.02);
    EXPECT_NEAR(20 * std::log10(Rms(s, 1, midRight, 19200) * std::sqrt(2.0)), -12.0, 0.02);
    EXPECT_NEAR(Amplitude(s, 0, midLeft, 19200, 1000), amplitude, 0.002);
    EXPECT_NEAR(Amplitude(s, 1, midRight, 19200, 2000), amplitude / 2, 0.002);
}

// A 192 kHz sound plays at its own speed and pitch: DirectSound 9 takes rates to 200000.
// A 5.1 sound (a plain record: FL FR FC LFE BL BR) downmixed to stereo: front left in the left
// channel only, the centre in both at 3 dB below it, the LFE nowhere; a 7.1 extensible record's
// side right only in the right channel, at -3 dB.
TEST_F(Capture, SurroundSoundsLandOnTheirSides) {
    IDirectSoundBuffer* six =
        Load(Tone16(48000, 6, 0.5, {{1000, 0.5}, {0, 0}, {1500, 0.5}, {2000, 0.5}, {0, 0}, {0, 0}}),
             Pcm(48000, 6, 16));
    ASSERT_NE(six, nullptr);
    Extensible record = ExtensiblePcm(48000, 8, 16);
    record.channelMask = 0x63F;  // FL FR FC LFE BL BR SL SR
    std::vector<std::pair<double, double>> tones(8, {0, 0});
    tones[7] = {3000, 0.5};
    IDirectSoundBuffer* eight = Load(Tone16(48000, 8, 0.5, tones), &record.format);
    ASSERT_NE(eight, nullptr);
    ASSERT_EQ(six->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(eight->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    ASSERT_GT(last, first + 19200);
    const size_t at = first + 4800;  // both have sounded for a while by then
    const double halfPower = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(Amplitude(s, 0, at, 9600, 1000), 0.5, 0.004);
    EXPECT_LT(Amplitude(s, 1, at, 9600, 1000), 0.002);
    EXPECT_NEAR(Amplitude(s, 0, at, 9600, 1500), halfPower, 0.004);
    EXPECT_NEAR(Amplitude(s, 1, at, 9600, 1500), halfPower, 0.004);
    EXPECT_LT(Amplitude(s, 0, at, 9600, 2000), 0.002);
    EXPECT_LT(Amplitude(s, 1, at, 9600, 2000), 0.002);
    EXPECT_LT(Amplitude(s, 0, at, 9600, 3000), 0.002);
    EXPECT_NEAR(Amplitude(s, 1, at, 9600, 3000), halfPower, 0.004);
}

TEST_F(Capture, A192kHzSoundPlaysAtItsOwnSpeed) {
    IDirectSoundBuffer* buffer =
        Load(Tone16(192000, 2, 0.3, {{1000, 0.5}, {3000, 0.5}}), Pcm(192000, 2, 16));
    ASSERT_NE(buffer, nullptr);
    DWORD frequency = 0;
    ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, 192000u);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();
    auto [first, last] = Span(s);
    EXPECT_NEAR(static_cast<double>(last - first), 0.3 * 48000, 48.0);
    EXPECT_NEAR(Amplitude(s, 0, first + 2400, 9600, 1000), 0.5, 0.005);
    EXPECT_NEAR(Amplitude(s, 1, first + 2400, 9600, 3000), 0.5, 0.005);
}

// Placed to the sample: at 48000 Hz the output is the source itself, and at 44100 Hz it is the
// source's band-limited continuation, which an offset of a single frame would miss by far.
TEST_F(Capture, SamplesLandWhereTheyBelong) {
    const uint32_t startFrame = 4410;  // 100 ms in
    std::vector<uint8_t> tone = Tone16(44100, 1, 0.5, {{1000, 0.5}});
    std::vector<uint8_t> ramp(2 * 9600);
    for (size_t i = 0; i < ramp.size() / 2; ++i) {
        int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        std::memcpy(&ramp[2 * i], &v, 2);
    }
    IDirectSoundBuffer* resampled = Load(tone, Pcm(44100, 1, 16));
    ASSERT_NE(resampled, nullptr);
    ASSERT_EQ(resampled->SetCurrentPosition(startFrame * 2), DS_OK);
    ASSERT_EQ(resampled->SetPan(-10000), DS_OK);  // left only
    IDirectSoundBuffer* exact = Load(ramp, Pcm(48000, 1, 16));
    ASSERT_NE(exact, nullptr);
    ASSERT_EQ(exact->SetPan(10000), DS_OK);  // right only
    ASSERT_EQ(resampled->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(exact->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    std::vector<float> s = Finish();

    size_t frames = s.size() / 2;
    size_t leftStart = frames, rightStart = frames;
    for (size_t i = 0; i < frames; ++i) {
        if (leftStart == frames && s[2 * i] != 0.0f) leftStart = i;
        if (rightStart == frames && s[2 * i + 1] != 0.0f) rightStart = i;
    }
    ASSERT_LT(rightStart + 9600, frames);
    for (size_t i = 0; i < 9600; ++i) {
        int16_t v;
        std::memcpy(&v, &ramp[2 * i], 2);
        ASSERT_EQ(s[2 * (rightStart + i) + 1], v / 32768.0f) << "frame " << i;
    }

    ASSERT_LT(leftStart + 16000, frames);
    double worst = 0;
    for (size_t k = 16; k < 16000; ++k) {
        double t = startFrame / 44100.0 + k / 48000.0;
        double expected = 0.5 * 32767.0 / 32768.0 * std::sin(2 * kPi * 1000 * t);
        worst = std::max(worst, std::fabs(s[2 * (leftStart + k)] - expected));
    }
    EXPECT_LT(worst, 2e-3);
}

// While nothing sounds the output sleeps; the capture still holds the time it slept through,
// so that sounds land as far apart as they were played, and the file lasts until the release.
TEST_F(Capture, AnOutputThatSleptKeepsTime) {
    std::vector<uint8_t> click = Tone16(48000, 1, 0.02, {{1000, 0.5}});
    IDirectSoundBuffer* first = Load(click, Pcm(48000, 1, 16));
    IDirectSoundBuffer* second = Load(click, Pcm(48000, 1, 16));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const uint64_t opened = tavi::clock::MonotonicNs();
    SleepMs(100);
    const uint64_t atFirst = tavi::clock::MonotonicNs();
    ASSERT_EQ(first->Play(0, 0, 0), DS_OK);
    SleepMs(400);
    const uint64_t atSecond = tavi::clock::MonotonicNs();
    ASSERT_EQ(second->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    SleepMs(200);
    const uint64_t released = tavi::clock::MonotonicNs();
    std::vector<float> s = Finish();

    const size_t frames = s.size() / 2;
    std::vector<size_t> onsets;
    size_t quiet = 48000;
    for (size_t i = 0; i < frames; ++i) {
        if (s[2 * i] != 0.0f) {
            if (quiet > 4800) onsets.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    ASSERT_EQ(onsets.size(), 2u);
    const double apartMs = (onsets[1] - onsets[0]) / 48.0;
    const double playedApartMs = (atSecond - atFirst) / 1e6;
    EXPECT_NEAR(apartMs, playedApartMs, 20.0) << "the sleep lost or gained time";
    EXPECT_NEAR(onsets[0] / 48.0, (atFirst - opened) / 1e6, 20.0);
    EXPECT_NEAR(frames / 48.0, (released - opened) / 1e6, 30.0) << "the silence up to the release";
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) out += line;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Other programs read the capture as what it says it is.
TEST_F(Capture, FileIsReadBySoxAndLibsndfile) {
    if (Shell("command -v soxi").empty() || Shell("command -v sndfile-info").empty())
        GTEST_SKIP() << "sox or sndfile-programs is not installed";
    IDirectSoundBuffer* buffer =
        Load(Tone16(22050, 2, 0.2, {{500, 0.5}, {700, 0.5}}), Pcm(22050, 2, 16));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    WaitPlayedOut();
    for (IDirectSoundBuffer* b : buffers_) b->Release();
    buffers_.clear();
    ds_->Release();
    ds_ = nullptr;
    // Read our own way first, before the tools, so that the frame count is known.
    const size_t frames = ReadCapture(path_).size() / 2;
    ASSERT_GT(frames, 9600u);
    EXPECT_EQ(Shell("soxi -r '" + path_ + "'"), "48000");
    EXPECT_EQ(Shell("soxi -c '" + path_ + "'"), "2");
    EXPECT_EQ(Shell("soxi -s '" + path_ + "'"), std::to_string(frames));
    EXPECT_EQ(Shell("soxi -e '" + path_ + "'"), "Floating Point PCM");
    std::string info = Shell("sndfile-info '" + path_ + "'");
    EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
    EXPECT_NE(info.find("Format      : 0x00010006"), std::string::npos) << info;  // WAV, float
}

class CursorRate : public DirectSoundTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        std::string setting = GetParam();
        if (setting == "capture") setting += ":/tmp/tavi_rate_" + std::to_string(getpid()) + ".wav";
        tavi::testing::UseAudioDriver(setting.c_str());
        DirectSoundTest::SetUp();
    }
    void TearDown() override {
        DirectSoundTest::TearDown();
        tavi::testing::UseAudioDriver(nullptr);
        std::remove(("/tmp/tavi_rate_" + std::to_string(getpid()) + ".wav").c_str());
    }
};

TEST_P(CursorRate, WithinOnePercentOverTwoSeconds) {
    IDirectSoundBuffer* buffer = Make(176400 * 3, Pcm(44100, 2, 16));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    SleepMs(100);
    uint64_t t0 = tavi::clock::MonotonicNs();
    DWORD c0 = PlayCursor(buffer);
    SleepMs(2000);
    uint64_t t1 = tavi::clock::MonotonicNs();
    DWORD c1 = PlayCursor(buffer);
    double rate = (static_cast<double>(c1) - c0) / 176400.0 / ((t1 - t0) / 1e9);
    EXPECT_NEAR(rate, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(ClockedDrivers, CursorRate, ::testing::Values("null", "capture"));

}  // namespace
}  // namespace tavi::test
