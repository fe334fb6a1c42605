// The bus resampler's loops, one for each kind of rate, against what ResampleBus promises: the
// frames it makes before a voice leaves at `stopAt`, where the bus's centre and phase end up,
// and, at whole multiples of the device rate, each frame as row 0 of the kernel over the window.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/posix/output/mixer_kernels.h"
#include "platform/posix/testing/controls.h"

namespace {

using tavi::output::Bus;
using tavi::output::kDeviceRate;
using tavi::output::KernelBank;
using tavi::output::kMaxTapsBefore;

std::unique_ptr<Bus> NoisyBus(uint32_t frequency) {
    auto bus = std::make_unique<Bus>();
    bus->inUse = true;
    bus->frequency = frequency;
    bus->centre = kMaxTapsBefore;
    uint32_t seed = 12345;
    for (auto& channel : bus->hist)
        for (float& s : channel) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
        }
    bus->filled = tavi::output::kHistory;
    return bus;
}

// Frame by frame: each frame made, then the step; the last is the one whose step reaches stopAt.
struct Steps {
    uint32_t made = 0, centre = 0, phase = 0;
};
Steps Stepped(uint32_t frequency, uint32_t centre, uint32_t frames, uint32_t stopAt) {
    Steps s{0, centre, 0};
    while (s.made < frames) {
        ++s.made;
        s.phase += frequency;
        s.centre += s.phase / kDeviceRate;
        s.phase %= kDeviceRate;
        if (s.centre >= stopAt) break;
    }
    return s;
}

TEST(MixerKernels, EachLoopStopsAfterTheFrameWhoseStepReachesTheStop) {
    // Whole multiples, a rate with its own rows, and interpolated rates either side.
    const uint32_t rates[] = {48000, 96000, 144000, 192000, 44100, 47999, 52245};
    // The stop as an offset from the centre; ~0u: none.
    const uint32_t stops[] = {~0u, 0, 1, 3, 4, 5, 17, 36, 37};
    for (uint32_t rate : rates) {
        const KernelBank bank = tavi::output::KernelsFor(rate, kDeviceRate);
        for (uint32_t frames : {1u, 4u, 11u}) {
            for (uint32_t stop : stops) {
                auto bus = NoisyBus(rate);
                const uint32_t stopAt = stop == ~0u ? ~0u : bus->centre + stop;
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, " << frames << " frames, stop " << stop);
                const Steps want = Stepped(rate, bus->centre, frames, stopAt);
                std::vector<float> out(2 * frames, 0.0f);
                const uint32_t made =
                    tavi::output::ResampleBus(*bus, bank, out.data(), frames, stopAt);
                EXPECT_EQ(made, want.made);
                EXPECT_EQ(bus->centre, want.centre);
                EXPECT_EQ(bus->phase, want.phase);
            }
        }
    }
}

TEST(MixerKernels, AWholeMultipleIsRowZeroOverTheWindowAddedToTheOutput) {
    constexpr uint32_t kFrames = 11;  // blocks of frames and single ones
    for (uint32_t rate : {96000u, 144000u, 192000u}) {
        SCOPED_TRACE(rate);
        const KernelBank bank = tavi::output::KernelsFor(rate, kDeviceRate);
        auto bus = NoisyBus(rate);
        const uint32_t step = rate / kDeviceRate;
        const uint32_t first = bus->centre - (bank.taps / 2 - 1);
        std::vector<float> out(2 * kFrames, 0.25f);
        ASSERT_EQ(tavi::output::ResampleBus(*bus, bank, out.data(), kFrames, ~0u), kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            for (int c = 0; c < 2; ++c) {
                double want = 0.25;
                for (uint32_t j = 0; j < bank.taps; ++j)
                    want += double{bank.table[j]} * bus->hist[c][first + i * step + j];
                EXPECT_NEAR(out[2 * i + c], want, 1e-5) << "frame " << i << ", channel " << c;
            }
        }
    }
}

// The baseline, AVX2 and AVX-512 builds of the loops (those the processor has) make the same
// frames but for float rounding, and move the bus alike: each kind of rate, and kernels whose
// lengths leave each build's tails (88 taps, 144, 368).
TEST(MixerKernels, EveryBuildMakesTheSameFrames) {
    constexpr uint32_t kFrames = 37;
    for (uint32_t rate : {44100u, 47999u, 52245u, 88200u, 96000u, 176400u, 192000u, 199999u}) {
        const KernelBank bank = tavi::output::KernelsFor(rate, kDeviceRate);
        std::vector<float> want;
        uint32_t wantCentre = 0, wantPhase = 0;
        for (int widest = 0; widest <= 2; ++widest) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, build " << widest);
            tavi::testing::MixerLimitKernels(widest);
            auto bus = NoisyBus(rate);
            bus->phase = rate % kDeviceRate == 0 ? 0 : 12345;  // whole multiples: in step
            std::vector<float> out(2 * kFrames, 0.0f);
            ASSERT_EQ(tavi::output::ResampleBus(*bus, bank, out.data(), kFrames, ~0u), kFrames);
            if (widest == 0) {
                want = out;
                wantCentre = bus->centre;
                wantPhase = bus->phase;
                continue;
            }
            EXPECT_EQ(bus->centre, wantCentre);
            EXPECT_EQ(bus->phase, wantPhase);
            for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], want[i], 2e-6) << i;
        }
    }
    tavi::testing::MixerLimitKernels(2);
}

}  // namespace
