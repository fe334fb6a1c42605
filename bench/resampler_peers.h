// The well-kept resamplers that the mixer's own was chosen against, driven the same way for the
// benchmarks: libsoxr (high quality, fixed and variable ratio) and speexdsp (PulseAudio's
// family, qualities 4 and 10). Built when their development packages are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavi::bench {

enum class Peer { kSoxrHq, kSoxrVariable, kSpeex4, kSpeex10 };

struct PeerInfo {
    Peer peer;
    const char* name;
};
// The peers this build has (none without the packages).
const std::vector<PeerInfo>& Peers();

// One peer's resampler of interleaved float frames from `rate` to 48000 Hz, kept across calls
// as a mixer would keep it.
class PeerStream {
  public:
    PeerStream(Peer peer, uint32_t channels, uint32_t rate);
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;
    bool Ok() const { return state_ != nullptr; }
    // Takes `frames` (all of them; null to flush what it holds) and returns the frames made.
    size_t Process(const float* in, size_t frames, float* out, size_t room);

  private:
    Peer peer_;
    uint32_t channels_;
    void* state_ = nullptr;
};

// Resamples interleaved float frames of `channels` from `rate` to 48000 Hz, whole (flushed).
std::vector<float> Resample(Peer peer, const std::vector<float>& in, uint32_t channels,
                            uint32_t rate);

}  // namespace tavi::bench
