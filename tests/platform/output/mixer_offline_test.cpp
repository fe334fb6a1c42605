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

// A voice that comes to a common rate from another keeps its phase, which may lie between the
// rows of that rate's own table: it is as clean there.
TEST(MixerResampler, APhaseBetweenTheRowsOfACommonRateIsAsClean) {
    for (uint32_t before : {44101u, 44099u, 22051u}) {
        const uint32_t rate = before > 30000 ? 44100 : 22050;
        SCOPED_TRACE(::testing::Message() << before << " Hz, then " << rate << " Hz");
        Voice voice(rate, 1, 32, 1000, kMinus1dBFS, true);
        voice.core.control.frequency = before;
        std::vector<float> out(2 * (4800 + kFftFrames + 480));
        voice.mixer->Render(out.data(), 480);  // one period at the other rate moves the phase
        voice.core.control.frequency = rate;
        for (size_t at = 480; at + 480 <= out.size() / 2; at += 480)
            voice.mixer->Render(&out[2 * at], 480);
        const spectrum::Spectrum s(out, 0, 4800, kFftFrames, 48000);
        EXPECT_LE(s.ThdPlusNoiseDb(1000), -110.0);
    }
}

// The level through the band to 20 kHz, from below and above the device rate and from a rate
// just above it (the ratio of 48 kHz material played to a 44.1 kHz device).
TEST(MixerResampler, FlatTo20kHz) {
    struct Band {
        uint32_t rate;
        double hz;
    };
    const Band bands[] = {{44100, 20000}, {44100, 18000},  {44100, 10000}, {96000, 20000},
                          {96000, 15000}, {52245, 20000},  {52245, 19000}, {48001, 20000},
                          {22050, 9000},  {192000, 20000}, {144000, 20000}};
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
                          {52245, 25000},  {60000, 29000},  {192000, 24500}, {144000, 24500},
                          {144000, 60000}};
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

// A frequency that changes every period bends the pitch and nothing else: no sample jumps
// further than the highest pitch's steepest slope allows. The sweeps cross the device rate, and
// go on and off the common rates, whose own tables hold only the phases that they meet.
TEST(MixerResampler, FrequencyChangesWhilePlayingStaySmooth) {
    struct Sweep {
        const char* what;
        uint32_t (*frequency)(uint32_t period);
    };
    const Sweep sweeps[] = {
        {"up from 30 kHz to 60 kHz and back, in steps of 600 Hz",
         [](uint32_t p) { return 30000 + 600 * (p < 50 ? p : 100 - p); }},
        {"44101 and 44100 Hz in turn", [](uint32_t p) { return 44100 + p % 2; }},
        {"22050 Hz, then 1 Hz above for a while, then back",
         [](uint32_t p) { return p >= 30 && p < 60 ? 22051u : 22050u; }},
        {"96 kHz and 1 Hz above in turn", [](uint32_t p) { return 96000 + p % 2; }},
        {"176.4 kHz and 1 Hz below in turn", [](uint32_t p) { return 176400 - p % 2; }},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(sweep.what);
        const double hz = 500, amplitude = 0.5;
        Voice voice(44100, 1, 32, hz, amplitude, true);
        std::vector<float> out(48000 * 2);
        uint32_t highest = 0;
        for (uint32_t period = 0; period < 100; ++period) {
            const uint32_t frequency = sweep.frequency(period);
            highest = std::max(highest, frequency);
            voice.core.control.frequency = frequency;
            voice.mixer->Render(&out[2 * 480 * period], 480);
        }
        // A sine's second difference is at most A * (2 pi f / 48000)^2.
        const double step = 2 * kPi * hz * highest / 44100 / 48000;
        double worst = 0;
        for (size_t i = 480 + 2; i < out.size() / 2; ++i)
            worst =
                std::max(worst, std::fabs(out[2 * i] - 2.0 * out[2 * (i - 1)] + out[2 * (i - 2)]));
        EXPECT_LT(worst, 1.05 * amplitude * step * step);
    }
}

// Voices that play at one rate are summed before they are resampled: what each does to the
// shared sum must be what it would do alone. Each row is a script of host calls, period by
// period; the voices played together must sound as the sum of each played alone, in the same
// periods, with its own calls.
struct Call {
    enum Kind { kPlay, kFrequency, kGains, kStop, kDetach };
    uint32_t period;
    int voice;
    Kind kind;
    uint32_t value = 0;  // Play: the start frame; Frequency: Hz
    float left = 1.0f, right = 1.0f;
};

struct Script {
    const char* what;
    std::vector<uint32_t> rates;
    std::vector<double> seconds;  // a voice shorter than a second plays once, else it loops
    std::vector<Call> calls;
};

constexpr uint32_t kScriptPeriods = 12;

// What the mixer reported of each voice after each period: where it got to, and its end.
struct Report {
    uint32_t consumedFrame;
    uint64_t consumedAtOut;
    bool ended;
    uint64_t endOut;
    bool operator==(const Report& o) const {
        return consumedFrame == o.consumedFrame && consumedAtOut == o.consumedAtOut &&
               ended == o.ended && endOut == o.endOut;
    }
};

std::vector<float> Play(const Script& script, int only,
                        std::vector<std::vector<Report>>* reports = nullptr) {
    Mixer* mixer = new Mixer;
    const size_t count = script.rates.size();
    std::vector<std::vector<float>> samples(count);
    std::vector<std::unique_ptr<BufferCore>> cores;
    std::vector<bool> attached(count, false);
    for (size_t i = 0; i < count; ++i) {
        cores.emplace_back(new BufferCore);
        const uint32_t rate = script.rates[i];
        const uint32_t frames = static_cast<uint32_t>(rate * script.seconds[i]);
        for (uint32_t n = 0; n < frames; ++n)
            samples[i].push_back(
                static_cast<float>(0.4 * std::sin(2 * kPi * (300 + 170 * i) * n / rate)));
        BufferCore& core = *cores[i];
        core.data = reinterpret_cast<uint8_t*>(samples[i].data());
        core.sizeBytes = frames * 4;
        core.frames = frames;
        core.channels = 1;
        core.bitsPerSample = 32;
        core.floatSamples = true;
        core.blockAlign = 4;
        core.control.frequency = rate;
        if (only < 0 || only == static_cast<int>(i)) {
            mixer->Attach(&core);
            attached[i] = true;
        }
    }
    std::vector<float> out(2 * 480 * kScriptPeriods);
    for (uint32_t period = 0; period < kScriptPeriods; ++period) {
        for (const Call& call : script.calls) {
            if (call.period != period || !attached[call.voice]) continue;
            tavi::output::VoiceControl& c = cores[call.voice]->control;
            switch (call.kind) {
                case Call::kPlay:
                    c.playing = true;
                    c.looping = script.seconds[call.voice] >= 1.0;
                    c.positionBytes = call.value * 4;
                    ++c.gen;
                    break;
                case Call::kFrequency:
                    c.frequency = call.value;
                    break;
                case Call::kGains:
                    c.gainLeft = call.left;
                    c.gainRight = call.right;
                    break;
                case Call::kStop:
                    c.playing = false;
                    ++c.gen;
                    break;
                case Call::kDetach:
                    mixer->Detach(cores[call.voice].get());
                    attached[call.voice] = false;
                    break;
            }
        }
        mixer->Render(&out[2 * 480 * period], 480);
        if (reports != nullptr) {
            reports->resize(count);
            for (size_t i = 0; i < count; ++i) {
                const tavi::output::VoiceControl& c = cores[i]->control;
                (*reports)[i].push_back(
                    Report{c.consumedFrame, c.consumedAtOut, c.ended, c.endOut});
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (attached[i]) mixer->Detach(cores[i].get());
    mixer->Release();
    return out;
}

TEST(MixerBuses, VoicesSummedAtTheirRateSoundAsEachAlone) {
    using C = Call;
    const Script scripts[] = {
        {"two voices of one rate, each with its own gains",
         {44100, 44100},
         {1, 1},
         {{0, 0, C::kPlay, 0, 1.0f, 0.5f}, {0, 1, C::kGains, 0, 0.3f, 0.8f}, {0, 1, C::kPlay}}},
        {"a period apart, in step (the second joins the first's bus)",
         {44100, 44100},
         {1, 1},
         {{0, 0, C::kPlay}, {1, 1, C::kPlay, 5000}}},
        {"a period apart, out of step (11025 Hz moves a quarter frame)",
         {11025, 11025},
         {1, 1},
         {{0, 0, C::kPlay}, {1, 1, C::kPlay}, {2, 1, C::kPlay, 77}}},
        {"one of two bends its pitch, across the device rate too",
         {22050, 22050},
         {1, 1},
         {{0, 0, C::kPlay},
          {0, 1, C::kPlay},
          {3, 1, C::kFrequency, 30000},
          {5, 1, C::kFrequency, 60000},
          {8, 1, C::kFrequency, 14000}}},
        {"one of two starts again elsewhere",
         {44100, 44100},
         {1, 1},
         {{0, 0, C::kPlay}, {0, 1, C::kPlay}, {4, 0, C::kPlay, 1000}}},
        {"one of two stops and fades",
         {48000, 48000},
         {1, 1},
         {{0, 0, C::kPlay}, {0, 1, C::kPlay}, {3, 1, C::kStop}}},
        {"a change of gains glides",
         {44100, 44100},
         {1, 1},
         {{0, 0, C::kPlay}, {0, 1, C::kPlay}, {2, 0, C::kGains, 0, 0.1f, 0.9f}}},
        {"a one-shot ends while another goes on",
         {32000, 32000},
         {1, 0.05},
         {{0, 0, C::kPlay}, {1, 1, C::kPlay}}},
        {"a one-shot at a whole multiple of the device rate ends while another goes on",
         {192000, 192000},
         {1, 0.05},
         {{0, 0, C::kPlay}, {1, 1, C::kPlay, 3}}},
        {"one of two at twice the device rate stops and fades",
         {96000, 96000},
         {1, 1},
         {{0, 0, C::kPlay}, {0, 1, C::kPlay}, {3, 1, C::kStop}}},
        {"the buffer whose bus carries another goes",
         {44100, 44100},
         {1, 1},
         {{0, 0, C::kPlay}, {1, 1, C::kPlay}, {3, 0, C::kDetach}}},
        {"three rates, two buses shared",
         {44100, 22050, 44100, 22050},
         {1, 1, 1, 0.1},
         {{0, 0, C::kPlay}, {0, 1, C::kPlay}, {1, 2, C::kPlay}, {2, 3, C::kPlay, 100}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        std::vector<std::vector<Report>> reports, aloneReports;
        const std::vector<float> together = Play(script, -1, &reports);
        std::vector<double> sum(together.size(), 0.0);
        for (size_t i = 0; i < script.rates.size(); ++i) {
            const std::vector<float> alone = Play(script, static_cast<int>(i), &aloneReports);
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += alone[k];
            // Each voice's position and end, as the cursor is made from them, as alone.
            for (uint32_t period = 0; period < kScriptPeriods; ++period)
                EXPECT_TRUE(reports[i][period] == aloneReports[i][period])
                    << "voice " << i << ", period " << period;
            aloneReports.clear();
        }
        double worst = 0, loudest = 0;
        for (size_t k = 0; k < sum.size(); ++k) {
            worst = std::max(worst, std::fabs(together[k] - sum[k]));
            loudest = std::max(loudest, std::fabs(sum[k]));
        }
        EXPECT_GT(loudest, 0.3);
        EXPECT_LT(worst, 2e-6);
    }
}

// More channels than two reach the stereo output by ITU-R BS.775's downmix: a tone in one
// channel of a layout lands where its speaker sits, at unity for front left and right and
// 3 dB down for the rest; the low-frequency channel and channels without a speaker are left out.
TEST(MixerDownmix, EachChannelLandsWhereItsSpeakerSits) {
    struct Row {
        const char* what;
        uint16_t channels;
        uint32_t mask;  // 0: the default for the count
        uint16_t bits;  // 64: double
        int toneIn;
        double leftDb, rightDb;  // NAN: silent
    };
    const double kSilent = NAN;
    const Row rows[] = {
        {"5.1, front left", 6, 0, 16, 0, 0.0, kSilent},
        {"5.1, front right", 6, 0, 16, 1, kSilent, 0.0},
        {"5.1, centre", 6, 0, 16, 2, -3.01, -3.01},
        {"5.1, low frequency", 6, 0, 16, 3, kSilent, kSilent},
        {"5.1, back left", 6, 0, 24, 4, -3.01, kSilent},
        {"5.1, back right", 6, 0, 32, 5, kSilent, -3.01},
        {"5.1 side (0x60F), side left", 6, 0x60F, 16, 4, -3.01, kSilent},
        {"7.1, side right", 8, 0, 16, 7, kSilent, -3.01},
        {"6.1, back centre", 7, 0, 16, 6, -3.01, -3.01},
        {"3.0, centre", 3, 0, 8, 2, -3.01, -3.01},
        {"quad, back left", 4, 0, 16, 2, -3.01, kSilent},
        {"a mask with fewer speakers than channels", 3, 0x3, 16, 2, kSilent, kSilent},
        {"stereo named centre and low frequency", 2, 0xC, 16, 0, -3.01, -3.01},
        {"5.1 of 64-bit float, front left", 6, 0, 64, 0, 0.0, kSilent},
        {"mono of 64-bit float", 1, 0, 64, 0, 0.0, 0.0},
        {"stereo of 64-bit float, right", 2, 0, 64, 1, kSilent, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t rate = 44100, frames = rate;
        const uint32_t bytes = row.bits / 8;
        std::vector<uint8_t> data(static_cast<size_t>(frames) * row.channels * bytes, 0);
        if (row.bits == 8) std::fill(data.begin(), data.end(), 128);
        for (uint32_t i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2 * kPi * 1000 * i / rate);
            uint8_t* p = &data[(static_cast<size_t>(i) * row.channels + row.toneIn) * bytes];
            if (row.bits == 64) {
                std::memcpy(p, &v, 8);
            } else if (row.bits == 8) {
                p[0] = static_cast<uint8_t>(std::lround(128 + v * 127));
            } else {
                const int64_t full = std::llround(v * ((int64_t{1} << (row.bits - 1)) - 1));
                for (uint32_t k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(full >> (8 * k));
            }
        }
        Mixer* mixer = new Mixer;
        BufferCore core;
        core.data = data.data();
        core.sizeBytes = static_cast<uint32_t>(data.size());
        core.frames = frames;
        core.channels = row.channels;
        core.bitsPerSample = row.bits;
        core.floatSamples = row.bits == 64;
        core.blockAlign = static_cast<uint16_t>(row.channels * bytes);
        core.channelMask = row.mask;
        core.control.playing = true;
        core.control.looping = true;
        core.control.gen = 1;
        core.control.frequency = rate;
        mixer->Attach(&core);
        std::vector<float> out(2 * 48000);
        for (size_t at = 0; at < out.size() / 2; at += 480) mixer->Render(&out[2 * at], 480);
        mixer->Detach(&core);
        mixer->Release();
        const double expected[2] = {row.leftDb, row.rightDb};
        for (int channel = 0; channel < 2; ++channel) {
            const double level = Db(Amplitude(out, channel, 4800, 24000, 1000) / 0.5);
            if (std::isnan(expected[channel]))
                EXPECT_LT(level, -100.0) << "channel " << channel;
            else
                EXPECT_NEAR(level, expected[channel], row.bits == 8 ? 0.15 : 0.02)
                    << "channel " << channel;
        }
    }
}

}  // namespace
}  // namespace tavi::test
