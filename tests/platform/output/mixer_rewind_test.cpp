// Taking back rendered silence: an output rewrites what it holds and has not played yet, so a
// sound that starts now is not queued behind it, and no sound already rendered is ever lost.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavi::test
