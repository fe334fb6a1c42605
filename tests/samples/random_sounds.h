// Deterministic random sounds for the checks of the sample operations against a literal walk.
#pragma once

#include <initializer_list>
#include <vector>

#include "support/library_fixture.h"

namespace tavi::test {

class RandomSounds {
  public:
    explicit RandomSounds(uint32_t seed) : seed_(seed) {}

    // A number below `bound`, from a fixed linear congruential sequence.
    uint32_t Next(uint32_t bound) {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) % bound;
    }

    struct Sound {
        PCMWAVEFORMAT format;
        std::vector<uint8_t> bytes;
    };

    // One or two channels of one of `bits`, at one of the usual rates, 1..maxFrames frames of
    // random bytes.
    Sound Make(std::initializer_list<uint16_t> bits, uint32_t maxFrames) {
        static const uint32_t kRates[] = {1000, 8000, 11025, 22050, 44100, 48000};
        const uint16_t channels = static_cast<uint16_t>(1 + Next(2));
        const uint16_t b = bits.begin()[Next(static_cast<uint32_t>(bits.size()))];
        const uint32_t rate = kRates[Next(6)];
        Sound sound{PcmFormat(rate, channels, b), {}};
        sound.bytes.resize(channels * b / 8u * (1 + Next(maxFrames)));
        for (uint8_t& byte : sound.bytes) byte = static_cast<uint8_t>(Next(256));
        return sound;
    }

  private:
    uint32_t seed_;
};

}  // namespace tavi::test
