// The whole road, heard through the capture driver: a wave made by AudioLoadWave, attached and
// played from 1000 to 2000 ms, gives the source's own signal from its 1000 ms point, for
// 1250 ms and at most one service tick more, then silence.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/output/capture_file.h"
#include "platform/posix/testing/testing.h"
#include "sources/fixtures.h"
#include "tavi_sound.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

constexpr double kPi = 3.14159265358979323846;

// Three tones that share no period: no offset but the right one matches.
double Signal(double t) {
    return 0.3 * std::sin(2 * kPi * 440 * t) + 0.2 * std::sin(2 * kPi * 1234.5 * t + 0.3) +
           0.1 * std::sin(2 * kPi * 3001 * t + 1.1);
}

PCMWAVEFORMAT Mono16(uint32_t rate) {
    PCMWAVEFORMAT format = {};
    format.wf.wFormatTag = 1;
    format.wf.nChannels = 1;
    format.wf.nSamplesPerSec = rate;
    format.wf.nAvgBytesPerSec = rate * 2;
    format.wf.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return format;
}

TEST(PlayRangeHeard, SourceFromTheRangeStartThenSilence) {
    const std::string path = "/tmp/tavi_playrange_" + std::to_string(getpid()) + ".wav";
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    tavi::testing::UseAudioDriver(("capture:" + path).c_str());

    const uint32_t rate = 44100, seconds = 4;
    std::vector<int16_t> samples(rate * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(Signal(double(i) / rate) * 32767.0));
    const PCMWAVEFORMAT format = Mono16(rate);
    WaveObject* wave =
        AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size() * 2), samples.data());
    ASSERT_NE(wave, nullptr);
    int window = 0;
    ASSERT_EQ(wave->Attach(wave, &window), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 1000, 2000), nullptr);
    timespec pause{1, 700000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    ASSERT_EQ(wave->Close(wave), nullptr);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);  // releases the device: the file is finished
    tavi::testing::UseAudioDriver(nullptr);

    std::vector<float> out = tavi::capture::ReadFloatData(path);
    std::remove(path.c_str());
    const size_t frames = out.size() / 2;
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f) {
            if (first == frames) first = i;
            last = i + 1;
        }
    }
    ASSERT_LT(first, frames) << "nothing was heard";
    // 1250 ms (the range and the library's quarter second after it), at most one 125 ms tick
    // more, the mix period in which the stop takes effect and its 1 ms fade.
    const double heardMs = (last - first) / 48.0;
    EXPECT_GE(heardMs, 1250.0);
    EXPECT_LE(heardMs, 1250.0 + 125.0 + 10.0 + 1.0);

    // Sample by sample against the source's signal from 1000 ms on, on both channels (a centred
    // mono wave at full volume). A start one source frame off would miss by about 0.1.
    double worst = 0;
    for (size_t k = 16; k < 1250 * 48; ++k) {
        const double expected = Signal(1.0 + k / 48000.0) * 32767.0 / 32768.0;
        worst = std::max(worst, std::fabs(out[2 * (first + k)] - expected));
        worst = std::max(worst, std::fabs(out[2 * (first + k) + 1] - expected));
    }
    EXPECT_LT(worst, 2e-3);
}

// A 1 kHz tone at -6 dBFS in a 32-bit float file made by sox, opened and played as a host does:
// what is heard is at -6 dB on both channels (a centred mono wave at full volume).
TEST(PlayRangeHeard, AFloatToneIsHeardAtItsLevel) {
    const std::string source = tavi::test::Fixture("sox_f32_minus6.wav");
    ASSERT_FALSE(source.empty()) << "fixtures could not be made";
    const std::string path = "/tmp/tavi_playrange_float_" + std::to_string(getpid()) + ".wav";
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    tavi::testing::UseAudioDriver(("capture:" + path).c_str());
    WaveObject* wave = AudioOpenWave(0, 0, source.c_str());
    ASSERT_NE(wave, nullptr);
    int window = 0;
    ASSERT_EQ(wave->Attach(wave, &window), nullptr);
    ASSERT_EQ(wave->PlayRange(wave, 0, 500), nullptr);
    timespec pause{1, 200000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    ASSERT_EQ(wave->Close(wave), nullptr);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    tavi::testing::UseAudioDriver(nullptr);

    std::vector<float> out = tavi::capture::ReadFloatData(path);
    std::remove(path.c_str());
    const size_t frames = out.size() / 2;
    size_t first = frames;
    for (size_t i = 0; i < frames && first == frames; ++i) {
        if (out[2 * i] != 0.0f) first = i;
    }
    ASSERT_LT(first + 24000 + 4800, frames) << "less than 0.6 s was heard";
    for (int channel = 0; channel < 2; ++channel) {
        double sum = 0;
        for (size_t k = 4800; k < 4800 + 24000; ++k) {
            const double v = out[2 * (first + k) + channel];
            sum += v * v;
        }
        const double peakDb = 20 * std::log10(std::sqrt(sum / 24000) * std::sqrt(2.0));
        EXPECT_NEAR(peakDb, -6.0, 0.02) << "channel " << channel;
        RecordProperty(channel == 0 ? "left_dBFS" : "right_dBFS", std::to_string(peakDb));
    }
}

// How a playing wave is ended: each way ends in the 1 ms fade, never cut mid-wave (a click).
// A 1 kHz tone at half scale: a cut leaves at least 0.7 of it in the last quarter period heard,
// the fade at most a quarter.
TEST(PlayRangeHeard, EveryWayOfEndingFades) {
    struct Case {
        const char* name;
        bool stop;
        bool detach;
    };
    const Case cases[] = {{"Close", false, false},
                          {"a stop (an empty range), then Close at once", true, false},
                          {"Detach, then Close", false, true}};
    const uint32_t rate = 48000;
    std::vector<int16_t> samples(rate * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * kPi * 1000 * i / rate)));
    const PCMWAVEFORMAT format = Mono16(rate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/tmp/tavi_ending_" + std::to_string(getpid()) + ".wav";
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        tavi::testing::UseAudioDriver(("capture:" + path).c_str());
        WaveObject* wave =
            AudioLoadWave(0, 0, &format, static_cast<uint32_t>(samples.size() * 2), samples.data());
        ASSERT_NE(wave, nullptr);
        int window = 0;
        ASSERT_EQ(wave->Attach(wave, &window), nullptr);
        ASSERT_EQ(wave->PlayRange(wave, 0, 1500), nullptr);
        timespec pause{0, 300000000};
        while (nanosleep(&pause, &pause) != 0) {
        }
        // An empty range stops the wave.
        if (c.stop) {
            ASSERT_EQ(wave->PlayRange(wave, 0, 0), nullptr);
        }
        if (c.detach) {
            ASSERT_EQ(wave->Detach(wave), nullptr);
        }
        ASSERT_EQ(wave->Close(wave), nullptr);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        tavi::testing::UseAudioDriver(nullptr);

        std::vector<float> out = tavi::capture::ReadFloatData(path);
        std::remove(path.c_str());
        const size_t frames = out.size() / 2;
        size_t first = frames, last = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (std::fabs(out[2 * i]) > 1e-4f) {
                if (first == frames) first = i;
                last = i;
            }
        }
        ASSERT_LT(first, frames) << "nothing was heard";
        ASSERT_GT(last - first, size_t{48 * 200}) << "less than 0.2 s was heard";
        EXPECT_LT(last - first, size_t{48 * 340}) << "it was not ended at once";
        auto peak = [&](size_t from, size_t to) {
            float p = 0;
            for (size_t i = from; i <= to; ++i) p = std::max(p, std::fabs(out[2 * i]));
            return p;
        };
        const float tone = peak(last - 200, last - 100);
        EXPECT_NEAR(tone, 0.5f, 0.01f);
        EXPECT_LT(peak(last - 11, last), 0.25f * tone + 0.01f) << "cut, not faded";
    }
}

}  // namespace
