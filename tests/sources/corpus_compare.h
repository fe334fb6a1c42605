// The corpus of sound files as users have them (tests/sources/make_codec_corpus.sh) and the one
// comparison of a decode with ffmpeg's: plain C++, shared by the Linux tests and the Windows host.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavi::corpus {

struct Row {
    std::string file;
    std::string kind;  // "exact" or "lossy"
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;  // 16, 24, or 64 for 64-bit float
    std::string onLinux;
    std::string onWine;
};

// The rows of `dir`/corpus.txt; empty when it cannot be read.
inline std::vector<Row> ReadRows(const std::string& dir) {
    std::vector<Row> rows;
    std::ifstream in(dir + "/corpus.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        if (fields >> row.file >> row.kind >> row.rate >> row.channels >> row.bits >> row.onLinux >>
            row.onWine) {
            rows.push_back(row);
        }
    }
    return rows;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Sample `index` of a decode, as a number: 16- and 24-bit integers, 64-bit floats.
inline double Sample(const std::vector<uint8_t>& bytes, size_t index, uint32_t bits) {
    const uint8_t* at = bytes.data() + index * (bits / 8);
    if (bits == 16) return static_cast<int16_t>(at[0] | (at[1] << 8));
    if (bits == 24) {
        int32_t v = at[0] | (at[1] << 8) | (at[2] << 16);
        if (v & 0x800000) v -= 0x1000000;
        return v;
    }
    double v;
    std::memcpy(&v, at, 8);
    return v;
}

// The lag (in frames, -most..most) at which `ours` lines up best with `reference` on the first
// channel, judged over a window from the middle of the sound.
inline long BestLag(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
                    const Row& row, size_t frames, long most) {
    const size_t window = 8192;
    if (frames < window + 2 * static_cast<size_t>(most)) return 0;
    const size_t start = (frames - window) / 2;
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -most; lag <= most; ++lag) {
        double score = 0;
        for (size_t i = start; i < start + window; ++i) {
            score += Sample(reference, i * row.channels, row.bits) *
                     Sample(ours, (static_cast<size_t>(static_cast<long>(i) + lag)) * row.channels,
                            row.bits);
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Empty when `ours` (a decode in the row's format) agrees with ffmpeg's `reference`: the
// duration within 1 % or 50 ms; exact rows within 1 LSB sample by sample (64-bit float: within
// 1e-9); lossy rows lined up and at least 40 dB above their difference. Else what differs.
// `lsb` widens the exact rows' tolerance for a platform codec that rounds otherwise.
inline std::string Compare(const Row& row, const std::vector<uint8_t>& ours,
                           const std::vector<uint8_t>& reference, double lsb = 1.0) {
    char text[256];
    const size_t frameBytes = row.channels * (row.bits / 8);
    if (frameBytes == 0) return "the row has no frame size";
    const size_t ourFrames = ours.size() / frameBytes;
    const size_t refFrames = reference.size() / frameBytes;
    if (ourFrames == 0 || refFrames == 0) return "no frames to compare";
    const double slack = std::fmax(refFrames / 100.0, row.rate * 0.05);
    if (std::fabs(static_cast<double>(ourFrames) - static_cast<double>(refFrames)) > slack) {
        std::snprintf(text, sizeof(text), "%zu frames, ffmpeg decodes %zu", ourFrames, refFrames);
        return text;
    }
    const size_t frames = ourFrames < refFrames ? ourFrames : refFrames;
    if (row.kind == "exact") {
        const double tolerance = row.bits == 64 ? 1e-9 : lsb;
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < frames * row.channels; ++i) {
            const double d = std::fabs(Sample(ours, i, row.bits) - Sample(reference, i, row.bits));
            if (!(d <= worst)) {
                worst = d;
                worstAt = i;
            }
        }
        if (!(worst <= tolerance)) {
            std::snprintf(text, sizeof(text),
                          "frame %zu channel %zu: %.9g, ffmpeg decodes %.9g (off by %.9g at most)",
                          worstAt / row.channels, worstAt % row.channels,
                          Sample(ours, worstAt, row.bits), Sample(reference, worstAt, row.bits),
                          worst);
            return text;
        }
        return "";
    }
    const long lag = BestLag(ours, reference, row, frames, 2048);
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        const long j = static_cast<long>(i) + lag;
        if (j < 0 || static_cast<size_t>(j) >= frames) continue;
        for (size_t c = 0; c < row.channels; ++c) {
            double b = Sample(reference, i * row.channels + c, row.bits);
            double a = Sample(ours, static_cast<size_t>(j) * row.channels + c, row.bits);
            signal += b * b;
            noise += (a - b) * (a - b);
        }
    }
    const double snr = noise == 0 ? 999.0 : 10.0 * std::log10(signal / noise);
    if (!(snr >= 40.0)) {
        std::snprintf(text, sizeof(text), "%.1f dB SNR against ffmpeg's decode at a lag of %ld",
                      snr, lag);
        return text;
    }
    return "";
}

}  // namespace tavi::corpus
