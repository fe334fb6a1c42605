// The mixer rendered offline, period by period: every sample format, the resampler's passband,
// its images and aliases, its distortion, and the voice's exact pace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/output/mixer_spectrum.h"
#include "platform/posix/output/mixer.h"

namespace tavi::test {
namespace {

using tavi::output::BufferCore;
using tavi::output::Mixer;

constexpr double kPi = 3.14159265358979323846;

// One looping voice of `seconds` of a tone, in any PCM layout or as 32-bit float.
struct Voice {
    Voice(uint32_t rate, uint16_t channels, uint16_t bits, double hz, double amplitude,
          bool isFloat = false)
        : mixer(new Mixer) {
        const uint32_t frames = rate;  // one second: a whole number of cycles for whole-Hz tones
        const uint32_t bytesPerSample = bits / 8;
        data.resize(static_cast<size_t>(frames) * channels * bytesPerSample);
        for (uint32_t i = 0; i < frames; ++i) {
            double v = amplitude * std::sin(2 * kPi * hz * i / rate);
            for (uint16_t c = 0; c < channels; ++c) {
                uint8_t* p = &data[(static_cast<size_t>(i) * channels + c) * bytesPerSample];
                if (isFloat) {
                    const float f = static_cast<float>(v);
                    std::memcpy(p, &f, 4);
                } else if (bits == 8) {
                    p[0] = static_cast<uint8_t>(std::lround(128 + v * 127));
                } else {
                    int64_t full = std::llround(v * ((int64_t{1} << (bits - 1)) - 1));
                    for (uint32_t k = 0; k < bytesPerSample; ++k)
                        p[k] = static_cast<uint8_t>(full >> (8 * k));
                }
            }
        }
        core.data = data.data();
        core.sizeBytes = static_cast<uint32_t>(data.size());
        core.frames = frames;
        core.channels = channels;
        core.bitsPerSample = bits;
        core.floatSamples = isFloat;
        core.blockAlign = static_cast<uint16_t>(channels * bytesPerSample);
        core.control.playing = true;
        core.control.looping = true;
        core.control.gen = 1;
        core.control.frequency = rate;
        mixer->Attach(&core);
    }
    ~Voice() {
        mixer->Detach(&core);
        mixer->Release();
    }
    // `seconds` of output, rendered in 10 ms periods.
    std::vector<float> Render(double seconds) {
        std::vector<float> out(static_cast<size_t>(seconds * 48000) * 2);
        for (size_t at = 0; at < out.size() / 2; at += 480)
            mixer->Render(&out[2 * at],
                          static_cast<uint32_t>(std::min<size_t>(480, out.size() / 2 - at)));
        return out;
    }
    Mixer* mixer;
    std::vector<uint8_t> data;
    BufferCore core;
};

double Amplitude(const std::vector<float>& s, int channel, size_t start, size_t n, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        re += s[2 * (start + i) + channel] * std::cos(2 * kPi * hz * i / 48000.0);
        im += s[2 * (start + i) + channel] * std::sin(2 * kPi * hz * i / 48000.0);
    }
    return 2.0 * std::sqrt(re * re + im * im) / n;
}

double Db(double ratio) {
    return 20 * std::log10(ratio);
}

struct FormatCase {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    bool isFloat = false;
};

TEST(MixerFormats, EveryLayoutPlaysAtItsLevel) {
    const FormatCase cases[] = {{22050, 1, 8},        {44100, 2, 8},        {11025, 1, 16},
                                {44100, 2, 16},       {48000, 1, 24},       {96000, 2, 24},
                                {32000, 1, 32},       {48000, 2, 32},       {192000, 2, 16},
                                {176400, 1, 24},      {200000, 2, 32},      {44100, 1, 32, true},
                                {48000, 2, 32, true}, {96000, 2, 32, true}, {192000, 1, 32, true}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bits
                                          << " bits" << (c.isFloat ? " float" : ""));
        Voice voice(c.rate, c.channels, c.bits, 1000, 0.5, c.isFloat);
        std::vector<float> out = voice.Render(0.5);
        // 8-bit samples carry 1/127 steps: their level is good to about 0.1 dB.
        const double tolerance = c.bits == 8 ? 0.15 : 0.02;
        EXPECT_NEAR(Db(Amplitude(out, 0, 4800, 19200, 1000) / 0.5), 0.0, tolerance);
        EXPECT_NEAR(Db(Amplitude(out, 1, 4800, 19200, 1000) / 0.5), 0.0, tolerance);
    }
}

// Float samples are taken by value: beyond full scale too (the output clips), NaN as silence
// and infinities held, so that one bad sample cannot spoil the whole mix.
TEST(MixerFormats, FloatSamplesBeyondFullScaleStayFinite) {
    Voice voice(48000, 2, 32, 1000, 0.5, true);
    std::vector<float> clean = voice.Render(0.1);
    Voice loud(48000, 2, 32, 1000, 1.5, true);
    std::vector<float> out = loud.Render(0.1);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 3.0f * clean[i], 1e-5f) << i;

    const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 1e38f, -1e38f, 0.25f};
    Voice spoiled(48000, 2, 32, 1000, 0.0, true);
    for (size_t i = 0; i < spoiled.data.size() / 4; ++i)
        std::memcpy(&spoiled.data[4 * i], &bad[i % 6], 4);
    out = spoiled.Render(0.1);
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 16 * 32768.0f);
    }
}

TEST(MixerFormats, EightBitSilenceIsSilent) {
    Voice voice(22050, 2, 8, 1000, 0.0);
    std::vector<float> out = voice.Render(0.1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// 44.1 kHz material up to 48 kHz: flat through the audio band, and the images that a plain
// interpolator leaves (a 15 kHz tone's at 48000 - 29100 = 18900 Hz) far down.
TEST(MixerResampler, FlatPassbandAndImagesFarDown) {
    struct Band {
        double hz;
        double maxDroopDb;
    };
    for (Band band : {Band{100, 0.01}, Band{1000, 0.01}, Band{10000, 0.1}, Band{16000, 0.5}}) {
        SCOPED_TRACE(band.hz);
        Voice voice(44100, 1, 16, band.hz, 0.5);
        std::vector<float> out = voice.Render(0.6);
        EXPECT_NEAR(Db(Amplitude(out, 0, 4800, 24000, band.hz) / 0.5), 0.0, band.maxDroopDb);
    }
    Voice voice(44100, 1, 16, 15000, 0.5);
    std::vector<float> out = voice.Render(0.6);
    double tone = Amplitude(out, 0, 4800, 24000, 15000);
    double image = Amplitude(out, 0, 4800, 24000, 18900);
    EXPECT_LT(Db(image / tone), -65.0);
}

// A slower voice is resampled on the same kernel: a 22.05 kHz tone source plays its tone at
// the same pitch, and one at half its rate plays an octave down.
TEST(MixerResampler, PitchFollowsTheFrequency) {
    Voice voice(22050, 1, 16, 2000, 0.5);
    voice.core.control.frequency = 11025;
    std::vector<float> out = voice.Render(0.6);
    EXPECT_NEAR(Amplitude(out, 0, 4800, 24000, 1000), 0.5, 0.005);
    EXPECT_LT(Amplitude(out, 0, 4800, 24000, 2000), 0.001);
}

// What a listener compares resamplers by, on float tones (no quantisation noise of their own),
// each measured with a Kaiser-windowed FFT of 65536 frames.
constexpr size_t kFftFrames = 65536;
const double kMinus1dBFS = std::pow(10.0, -1.0 / 20);

spectrum::Spectrum Analyse(uint32_t rate, double hz, double amplitude) {
    Voice voice(rate, 1, 32, hz, amplitude, true);
    // Past the onset: the kernel's window holds the tone on both sides (half a second at
    // 100 Hz).
    const size_t skip = std::max<size_t>(4800, 48000 * 300 / rate);
    std::vector<float> out = voice.Render((skip + kFftFrames) / 48000.0 + 0.01);
    return spectrum::Spectrum(out, 0, skip, kFftFrames, 48000);
}

TEST(MixerResampler, DistortionAndNoiseOfA1kHzToneFarDown) {
    for (uint32_t rate : {44100u, 22050u, 8000u, 32000u, 11025u}) {
        SCOPED_TRACE(rate);
        spectrum::Spectrum s = Analyse(rate, 1000, kMinus1dBFS);
        EXPECT_LE(s.ThdPlusNoiseDb(1000), -110.0);
        EXPECT_NEAR(spectrum::Db(s.Amplitude(1000) / kMinus1dBFS), 0.0, 0.01);
    }
}

// The level through the band to 20 kHz, from below and above the device rate and from a rate
// just above it (the ratio of 48 kHz material played to a 44.1 kHz device).
TEST(MixerResampler, FlatTo20kHz) {
    struct Band {
        uint32_t rate;
        double hz;
    };
    const Band bands[] = {{44100, 20000}, {44100, 18000}, {44100, 10000}, {96000, 20000},
                          {96000, 15000}, {52245, 20000}, {52245, 19000}, {48001, 20000},
                          {22050, 9000},  {192000, 20000}};
    for (Band band : bands) {
        SCOPED_TRACE(::testing::Message() << band.hz << " Hz of " << band.rate << " Hz");
        spectrum::Spectrum s = Analyse(band.rate, band.hz, 0.5);
        EXPECT_NEAR(spectrum::Db(s.Amplitude(band.hz) / 0.5), 0.0, 0.2);
    }
}

// A tone above the device's Nyquist frequency cannot be played; it must not fold back into
// the band either: nothing of it is left anywhere in the output.
TEST(MixerResampler, TonesAboveTheDeviceNyquistAreRemoved) {
    struct Tone {
        uint32_t rate;
        double hz;
    };
    const Tone tones[] = {{96000, 25000},  {96000, 30000},  {96000, 40000},  {192000, 25000},
                          {192000, 30000}, {192000, 40000}, {192000, 70000}, {200000, 26000},
                          {52245, 25000},  {60000, 29000}};
    for (Tone tone : tones) {
        SCOPED_TRACE(::testing::Message() << tone.hz << " Hz of " << tone.rate << " Hz");
        spectrum::Spectrum s = Analyse(tone.rate, tone.hz, 0.5);
        const double left = std::sqrt(s.Power(0, kFftFrames / 2 + 1));
        EXPECT_LE(spectrum::Db(left / 0.5), -90.0);
    }
}

// Every rate the buffers take, at the ends and on either side of the device's own.
TEST(MixerResampler, EveryRatePlaysCleanly) {
    for (uint32_t rate : {100u, 1000u, 4000u, 47999u, 48001u, 66150u, 100000u, 176400u, 200000u}) {
        const double hz = std::min(std::floor(rate / 8.0), 5000.0);  // whole cycles in the loop
        SCOPED_TRACE(::testing::Message() << hz << " Hz of " << rate << " Hz");
        spectrum::Spectrum s = Analyse(rate, hz, kMinus1dBFS);
        EXPECT_NEAR(spectrum::Db(s.Amplitude(hz) / kMinus1dBFS), 0.0, 0.01);
        EXPECT_LE(s.ThdPlusNoiseDb(hz), -110.0);
    }
}

// A frequency that changes every period, across the device rate too, bends the pitch and
// nothing else: no sample jumps further than the highest pitch's steepest slope allows.
TEST(MixerResampler, FrequencyChangesWhilePlayingStaySmooth) {
    const double hz = 500, amplitude = 0.5;
    Voice voice(44100, 1, 32, hz, amplitude, true);
    std::vector<float> out(48000 * 2);
    uint32_t highest = 0;
    for (uint32_t period = 0; period < 100; ++period) {
        // Up from 30 kHz to 60 kHz and back, in steps of 600 Hz.
        const uint32_t frequency = 30000 + 600 * (period < 50 ? period : 100 - period);
        highest = std::max(highest, frequency);
        voice.core.control.frequency = frequency;
        voice.mixer->Render(&out[2 * 480 * period], 480);
    }
    // A sine's second difference is at most A * (2 pi f / 48000)^2.
    const double step = 2 * kPi * hz * highest / 44100 / 48000;
    double worst = 0;
    for (size_t i = 480 + 2; i < out.size() / 2; ++i)
        worst = std::max(worst, std::fabs(out[2 * i] - 2.0 * out[2 * (i - 1)] + out[2 * (i - 2)]));
    EXPECT_LT(worst, 1.05 * amplitude * step * step);
}

}  // namespace
}  // namespace tavi::test
