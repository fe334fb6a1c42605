// Taking back what was rendered: an output rewrites what it holds and has not played yet, so a
// sound that starts now is not queued behind it (silence only, Rewind), and a stop is heard from
// just past what has been played (sound and all, Retake); no sound already played is ever lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/output/mixer.h"

namespace tavi::test {
namespace {

using tavi::output::BufferCore;
using tavi::output::Mixer;

constexpr uint32_t kPeriod = 480;
constexpr uint32_t kSoundFrames = 960;

// A one-shot mono 16-bit sound at the device rate, on a mixer of its own.
struct Rig {
    Rig() : mixer(new Mixer), core(new BufferCore) {
        samples.assign(kSoundFrames, 16000);
        core->data = reinterpret_cast<uint8_t*>(samples.data());
        core->sizeBytes = kSoundFrames * 2;
        core->frames = kSoundFrames;
        core->channels = 1;
        core->bitsPerSample = 16;
        core->blockAlign = 2;
        core->control.frequency = 48000;
        mixer->Attach(core.get());
    }
    ~Rig() {
        mixer->Detach(core.get());
        mixer->Release();
    }
    void Play() {
        std::lock_guard<std::mutex> guard(core->mutex);
        core->control.playing = true;
        core->control.positionBytes = 0;
        ++core->control.gen;
    }
    // Renders `periods` periods and keeps them.
    void Render(int periods) {
        for (int i = 0; i < periods; ++i) {
            const size_t at = out.size();
            out.resize(at + 2 * kPeriod);
            mixer->Render(&out[at], kPeriod);
        }
    }
    // The frame after the last one that holds sound; 0 when none does.
    uint64_t SoundEnd() const {
        for (size_t i = out.size() / 2; i > 0; --i) {
            if (out[2 * i - 2] != 0.0f || out[2 * i - 1] != 0.0f) return i;
        }
        return 0;
    }
    Mixer* mixer;
    std::unique_ptr<BufferCore> core;
    std::vector<int16_t> samples;
    std::vector<float> out;
};

TEST(MixerRewind, TakesBackOnlySilenceAndNeverPastWhatWasRendered) {
    enum Expect { kTheTarget, kNothing, kTheSilenceAfterTheSound };
    struct Case {
        const char* what;
        int silentPeriods;  // rendered before the sound
        int soundPeriods;   // rendered from the sound's Play on (0: not played)
        uint64_t target;
        Expect expect;
    };
    const Case cases[] = {
        {"silence goes back to the frame asked", 4, 0, 500, kTheTarget},
        {"a frame past what was rendered takes nothing back", 2, 0, 5000, kNothing},
        {"nothing while the sound still sounds", 1, 1, 0, kNothing},
        {"not before the end of a sound that has ended", 1, 6, 0, kTheSilenceAfterTheSound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Render(c.silentPeriods);
        if (c.soundPeriods > 0) {
            rig.Play();
            rig.Render(c.soundPeriods);
        }
        const uint64_t rendered = rig.mixer->Rendered();
        const uint64_t from = rig.mixer->Rewind(c.target);
        EXPECT_EQ(rig.mixer->Rendered(), from);
        // Every frame that held sound is kept.
        EXPECT_GE(from, rig.SoundEnd());
        switch (c.expect) {
            case kTheTarget:
                EXPECT_EQ(from, c.target);
                break;
            case kNothing:
                EXPECT_EQ(from, rendered);
                break;
            case kTheSilenceAfterTheSound:
                EXPECT_LT(from, rendered);
                EXPECT_GT(from, uint64_t{kPeriod});
                break;
        }
    }
}

TEST(MixerRewind, ASoundThatStartsAfterARewindIsRenderedFromTheFrameItGaveBack) {
    Rig rig;
    rig.Render(4);
    rig.Play();
    ASSERT_EQ(rig.mixer->Rewind(500), 500u);
    std::vector<float> period(2 * kPeriod);
    rig.mixer->Render(period.data(), kPeriod);
    EXPECT_EQ(rig.mixer->Rendered(), 500u + kPeriod);
    // At the device's rate the first frame rendered is the sound's first sample, whole.
    EXPECT_NEAR(period[0], 16000.0f / 32768.0f, 1e-4);
    // And the voice's cursor counts from there: it started at the frame it was rendered at.
    std::lock_guard<std::mutex> guard(rig.core->mutex);
    EXPECT_EQ(rig.core->control.segmentStartOut, 500u);
}

// Voices of a tone on one mixer, which a case plays and stops by the control's fields as the
// buffer object does.
struct Scene {
    explicit Scene(const std::vector<uint32_t>& rates) : mixer(new Mixer) {
        // A 441 Hz sine of 4000 frames, so that the resampler's phase shows in every frame.
        tone.resize(4000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(12000 * std::sin(0.0628 * static_cast<double>(i)));
        for (uint32_t rate : rates) {
            cores.emplace_back(new BufferCore);
            BufferCore* core = cores.back().get();
            core->data = reinterpret_cast<uint8_t*>(tone.data());
            core->sizeBytes = static_cast<uint32_t>(tone.size() * 2);
            core->frames = static_cast<uint32_t>(tone.size());
            core->channels = 1;
            core->bitsPerSample = 16;
            core->blockAlign = 2;
            core->control.frequency = rate;
            mixer->Attach(core);
        }
        // As an output that takes back does, for the finer points.
        mixer->SetRetaking(true);
    }
    ~Scene() {
        mixer->SetRetaking(false);
        for (auto& core : cores) mixer->Detach(core.get());
        mixer->Release();
    }
    void Set(size_t voice, bool playing) {
        std::lock_guard<std::mutex> guard(cores[voice]->mutex);
        cores[voice]->control.playing = playing;
        ++cores[voice]->control.gen;
    }
    // Renders up to frame `end` in periods of up to kPeriod, and keeps them.
    void RenderTo(uint64_t end) {
        while (mixer->Rendered() < end) {
            const uint64_t at = mixer->Rendered();
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPeriod, end - at));
            out.resize(2 * (at + n));
            mixer->Render(&out[2 * at], n);
        }
    }
    Mixer* mixer;
    std::vector<int16_t> tone;
    std::vector<std::unique_ptr<BufferCore>> cores;
    std::vector<float> out;
};

// A stop that is taken back into what was rendered sounds exactly as one that the host made at
// the frame it was taken back to: the same samples, the same fade, the same cursor.
TEST(MixerRetake, AStopTakenBackSoundsAsOneMadeThere) {
    struct Case {
        const char* what;
        std::vector<uint32_t> rates;  // the voices, all played from frame 0
        std::vector<size_t> stopped;  // those the host stops after the first frames
        uint64_t rendered;            // frames rendered before the host's call
        uint64_t back;                // the frame the output asks to go back to
    };
    const Case cases[] = {
        {"one voice at the device rate", {48000}, {0}, 1440, 1000},
        {"one voice that is resampled", {44100}, {0}, 1440, 1000},
        {"at a whole multiple of the device rate", {96000}, {0}, 1440, 1000},
        {"over the window moving back, at the device rate", {48000}, {0}, 2400, 2000},
        {"over the window moving back, resampled", {44100}, {0}, 2640, 2200},
        {"one of two voices of a bus, the other plays on", {22050, 22050}, {1}, 1440, 1000},
        {"two voices of two rates, both stopped", {44100, 32000}, {0, 1}, 1440, 1000},
        {"nothing changed: the same frames again", {44100}, {}, 1440, 1000},
    };
    constexpr uint64_t kEnd = 3 * 1440 + 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene taken(c.rates);
        for (size_t i = 0; i < c.rates.size(); ++i) taken.Set(i, true);
        taken.RenderTo(c.rendered);
        const std::vector<float> before = taken.out;
        for (size_t i : c.stopped) taken.Set(i, false);
        const uint64_t from = taken.mixer->Retake(c.back);
        ASSERT_GE(from, c.back);
        ASSERT_LT(from, c.rendered);
        // A kept point is never much past the frame asked for.
        EXPECT_LE(from, c.back + 2 * output::kMarkFrames);
        EXPECT_EQ(taken.mixer->Rendered(), from);
        taken.RenderTo(kEnd);

        Scene made(c.rates);
        for (size_t i = 0; i < c.rates.size(); ++i) made.Set(i, true);
        made.RenderTo(from);
        for (size_t i : c.stopped) made.Set(i, false);
        made.RenderTo(kEnd);

        // The first sample (interleaved) that breaks each rule; none does when it is 2 * kEnd.
        uint64_t changed = 2 * kEnd, differs = 2 * kEnd;
        for (uint64_t i = 0; i < 2 * kEnd; ++i) {
            // What was rendered before the point is what it was.
            if (i < 2 * from && taken.out[i] != before[i]) changed = std::min(changed, i);
            if (std::fabs(taken.out[i] - made.out[i]) > 1e-6f) differs = std::min(differs, i);
        }
        EXPECT_EQ(changed, 2 * kEnd);
        EXPECT_EQ(differs, 2 * kEnd);
        for (size_t v = 0; v < c.rates.size(); ++v) {
            const output::VoiceControl& a = taken.cores[v]->control;
            const output::VoiceControl& b = made.cores[v]->control;
            EXPECT_EQ(a.consumedFrame, b.consumedFrame) << "voice " << v;
            EXPECT_EQ(a.consumedAtOut, b.consumedAtOut) << "voice " << v;
            EXPECT_EQ(a.playing, b.playing) << "voice " << v;
            EXPECT_EQ(a.ended, b.ended) << "voice " << v;
        }
        if (!c.stopped.empty() && c.stopped.size() == c.rates.size()) {
            // The stop is heard within its fade, the frames summed ahead and a ring: silence
            // 6 ms on.
            const uint64_t quiet = from + 6 * output::kMarkFrames;
            uint64_t loud = 0;
            for (uint64_t i = 2 * quiet; i < 2 * kEnd; ++i) loud += taken.out[i] != 0.0f;
            EXPECT_EQ(loud, 0u);
        }
    }
}

// What the mixer cannot take back: a voice that joined or ended, or frames not rendered.
TEST(MixerRetake, NothingIsTakenBackPastAJoinAnEndOrTheLastFrame) {
    struct Case {
        const char* what;
        uint64_t back;
        bool joins;  // a second voice starts after the first frames
        bool ends;   // the first is a short one-shot that ends meanwhile
    };
    const Case cases[] = {
        {"a frame past what was rendered", 5000, false, false},
        {"before a voice that joined", 100, true, false},
        {"before a voice that ended", 100, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene({48000, 48000});
        if (c.ends) scene.cores[0]->frames = 600;
        scene.Set(0, true);
        scene.RenderTo(480);
        if (c.joins) scene.Set(1, true);
        scene.RenderTo(1440);
        scene.Set(0, false);
        const uint64_t rendered = scene.mixer->Rendered();
        const uint64_t from = scene.mixer->Retake(c.back);
        EXPECT_EQ(scene.mixer->Rendered(), from);
        if (c.back >= rendered) {
            EXPECT_EQ(from, rendered);
        } else {
            // Only a point after the join or the end serves.
            EXPECT_GT(from, c.joins ? 480u : 600u);
            EXPECT_LT(from, rendered);
        }
    }
}

}  // namespace
}  // namespace tavi::test
