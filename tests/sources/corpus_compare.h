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
    uint32_t bits = 0;    // the decoded width: 8, 16, 24, 32, or 64
    bool real = false;    // floats (32 or 64 bits)
    std::string onLinux;  // "yes": the build opens it; "no": it gives no wave
    std::string onWine;
    std::string why;  // why not, or what the row shows ("-" for nothing)
};

// The rows of `dir`/corpus.txt; empty when it cannot be read.
inline std::vector<Row> ReadRows(const std::string& dir) {
    std::vector<Row> rows;
    std::ifstream in(dir + "/corpus.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        std::string bits;
        if (!(fields >> row.file >> row.kind >> row.rate >> row.channels >> bits >> row.onLinux >>
              row.onWine))
            continue;
        row.bits = static_cast<uint32_t>(std::strtoul(bits.c_str(), nullptr, 10));
        row.real = bits.back() == 'f';
        std::getline(fields >> std::ws, row.why);
        rows.push_back(row);
    }
    return rows;
}

// Whether the row is one that `filter` picks, as TAVI_CORPUS_ROWS gives it: comma-separated
// parts of file names, each "^" at the start to match the name's start, "!" at the start to
// leave out what it matches. Every row when no part picks ("!ac3" runs all but AC-3's rows).
inline bool Picked(const Row& row, const std::string& filter) {
    bool picks = false;
    bool picked = false;
    size_t from = 0;
    while (from <= filter.size()) {
        size_t comma = filter.find(',', from);
        if (comma == std::string::npos) comma = filter.size();
        std::string part = filter.substr(from, comma - from);
        from = comma + 1;
        const bool leaveOut = !part.empty() && part[0] == '!';
        if (leaveOut) part.erase(0, 1);
        const bool anchored = !part.empty() && part[0] == '^';
        if (anchored) part.erase(0, 1);
        if (part.empty()) continue;
        const size_t at = row.file.find(part);
        const bool matches = anchored ? at == 0 : at != std::string::npos;
        if (leaveOut && matches) return false;
        if (!leaveOut) {
            picks = true;
            picked = picked || matches;
        }
    }
    return !picks || picked;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Sample `index` of a decode in the row's format, as a number.
inline double Sample(const std::vector<uint8_t>& bytes, size_t index, const Row& row) {
    const uint8_t* at = bytes.data() + index * (row.bits / 8);
    switch (row.bits) {
        case 8:
            return at[0] - 128.0;
        case 16:
            return static_cast<int16_t>(at[0] | (at[1] << 8));
        case 24: {
            int32_t v = at[0] | (at[1] << 8) | (at[2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            return v;
        }
        case 32: {
            uint32_t u;
            std::memcpy(&u, at, 4);
            if (!row.real) return static_cast<int32_t>(u);
            float f;
            std::memcpy(&f, at, 4);
            return f;
        }
        default: {
            double v;
            std::memcpy(&v, at, 8);
            return v;
        }
    }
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
            score +=
                Sample(reference, i * row.channels, row) *
                Sample(ours, (static_cast<size_t>(static_cast<long>(i) + lag)) * row.channels, row);
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Empty when `ours` (a decode in the row's format) agrees with ffmpeg's `reference`: the
// duration within 1 % or 50 ms; exact rows within 1 LSB sample by sample (floats: within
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
    // The same bytes agree whatever the row's measure (the Linux build decodes with the same
    // libavcodec as ffmpeg): the sample by sample comparison is for those that differ.
    if (ours.size() == reference.size() &&
        std::memcmp(ours.data(), reference.data(), ours.size()) == 0)
        return "";
    const size_t frames = ourFrames < refFrames ? ourFrames : refFrames;
    if (row.kind == "exact") {
        const double tolerance = row.real ? 1e-9 : lsb;
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < frames * row.channels; ++i) {
            const double d = std::fabs(Sample(ours, i, row) - Sample(reference, i, row));
            if (!(d <= worst)) {
                worst = d;
                worstAt = i;
            }
        }
        if (!(worst <= tolerance)) {
            std::snprintf(text, sizeof(text),
                          "frame %zu channel %zu: %.9g, ffmpeg decodes %.9g (off by %.9g at most)",
                          worstAt / row.channels, worstAt % row.channels,
                          Sample(ours, worstAt, row), Sample(reference, worstAt, row), worst);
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
            double b = Sample(reference, i * row.channels + c, row);
            double a = Sample(ours, static_cast<size_t>(j) * row.channels + c, row);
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
