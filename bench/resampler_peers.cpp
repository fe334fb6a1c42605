// The peers of resampler_peers.h through their own APIs.
#include "resampler_peers.h"

#ifdef TAVI_BENCH_SOXR
#include <soxr.h>
#endif
#ifdef TAVI_BENCH_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace tavi::bench {

// Wraps whichever of two third-party resamplers were compiled in behind one untyped handle, so a
// benchmark can drive them alike. The constructor makes the engine for the chosen peer, Process
// feeds it, and the destructor frees it, each casting the handle by the stored peer. A peer that
// is listed in the enum but not built, or whose engine could not be made, leaves the handle null
// and yields no frames. Resample runs a whole signal through one stream: one call for the input,
// then one to flush.
const std::vector<PeerInfo>& Peers() {
    static const std::vector<PeerInfo> peers = {
#ifdef TAVI_BENCH_SOXR
        {Peer::kSoxrHq, "libsoxr HQ"},
        {Peer::kSoxrVariable, "libsoxr HQ, variable ratio"},
#endif
#ifdef TAVI_BENCH_SPEEXDSP
        {Peer::kSpeex4, "speexdsp quality 4"},
        {Peer::kSpeex10, "speexdsp quality 10"},
#endif
    };
    return peers;
}

PeerStream::PeerStream(Peer peer, uint32_t channels, uint32_t rate)
    : peer_(peer), channels_(channels) {
    switch (peer) {
        case Peer::kSoxrHq:
        case Peer::kSoxrVariable: {
#ifdef TAVI_BENCH_SOXR
            const bool variable = peer == Peer::kSoxrVariable;
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, variable ? SOXR_VR : 0);
            // A variable-ratio engine is made for the largest ratio it will be asked for.
            soxr_t soxr = soxr_create(variable ? 8.0 : rate, variable ? 1.0 : 48000, channels,
                                      &error, &io, &quality, nullptr);
            // Leaving here keeps state_ null, which is how Ok() and Process learn of the failure.
            if (error != nullptr) break;
            // The ratio is input frames per output frame, so 96000 Hz gives 2.0; the ceiling of
            // 8.0 allows rates up to 384000 Hz. The 0 applies it at once, with no glide.
            if (variable) soxr_set_io_ratio(soxr, rate / 48000.0, 0);
            state_ = soxr;
#endif
            break;
        }
        case Peer::kSpeex4:
        case Peer::kSpeex10: {
#ifdef TAVI_BENCH_SPEEXDSP
            int error = 0;
            state_ =
                speex_resampler_init(channels, rate, 48000, peer == Peer::kSpeex4 ? 4 : 10, &error);
#endif
            break;
        }
    }
}

PeerStream::~PeerStream() {
    if (state_ == nullptr) return;
#ifdef TAVI_BENCH_SOXR
    if (peer_ == Peer::kSoxrHq || peer_ == Peer::kSoxrVariable)
        soxr_delete(static_cast<soxr_t>(state_));
#endif
#ifdef TAVI_BENCH_SPEEXDSP
    if (peer_ == Peer::kSpeex4 || peer_ == Peer::kSpeex10)
        speex_resampler_destroy(static_cast<SpeexResamplerState*>(state_));
#endif
}

size_t PeerStream::Process(const float* in, size_t frames, float* out, size_t room) {
    if (state_ == nullptr) return 0;
#ifdef TAVI_BENCH_SOXR
    if (peer_ == Peer::kSoxrHq || peer_ == Peer::kSoxrVariable) {
        size_t done = 0;
        // A null input tells soxr that the signal has ended, so it gives out the frames its filter
        // still holds.
        soxr_process(static_cast<soxr_t>(state_), in, in != nullptr ? frames : 0, nullptr, out,
                     room, &done);
        return done;
    }
#endif
#ifdef TAVI_BENCH_SPEEXDSP
    if (peer_ == Peer::kSpeex4 || peer_ == Peer::kSpeex10) {
        if (in == nullptr) return 0;  // what it holds stays: a tone's last few frames
        // Both lengths count frames per channel, and speexdsp overwrites them: outLength goes in
        // as the room and comes back as the frames written.
        spx_uint32_t inLength = static_cast<spx_uint32_t>(frames);
        spx_uint32_t outLength = static_cast<spx_uint32_t>(room);
        speex_resampler_process_interleaved_float(static_cast<SpeexResamplerState*>(state_), in,
                                                  &inLength, out, &outLength);
        return outLength;
    }
#endif
    (void)frames;
    (void)out;
    (void)room;
    (void)channels_;
    return 0;
}

std::vector<float> Resample(Peer peer, const std::vector<float>& in, uint32_t channels,
                            uint32_t rate) {
    PeerStream stream(peer, channels, rate);
    // Needs a nonzero channel count; an incomplete last frame is dropped, so 5 stereo samples make
    // 2 frames.
    const size_t frames = in.size() / channels;
    // 44100 frames at 44100 Hz get room for 48000 + 4096 = 52096; the margin covers the
    // rounded-down division and the flushed tail.
    std::vector<float> out((frames * 48000 / rate + 4096) * channels);
    size_t made = stream.Process(in.data(), frames, out.data(), out.size() / channels);
    // The flush continues right after the frames already made, with only the remaining room.
    made += stream.Process(nullptr, 0, out.data() + made * channels, out.size() / channels - made);
    out.resize(made * channels);
    return out;
}

}  // namespace tavi::bench
