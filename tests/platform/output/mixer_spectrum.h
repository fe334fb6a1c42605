// A Kaiser-windowed spectrum of rendered output, and the figures that listeners compare
// resamplers by: a tone's level, THD+N, and the level of a tone at a given frequency.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace tavi::spectrum {

constexpr double kPi = 3.14159265358979323846;
// Sidelobes below -190 dB: nothing of a loud tone leaks into the bins that measure the noise.
constexpr double kWindowBeta = 20.0;
// Bins either side of a tone that belong to it (its main lobe is about 6.5 bins wide).
constexpr size_t kLobe = 12;

inline double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

// In place, radix 2; `x.size()` a power of two.
inline void Fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

// The power spectrum of `n` frames of one channel of interleaved stereo, scaled so that the
// bins of a sine of amplitude A sum to A^2 (and the bins of any part of the signal to its
// mean square times 2).
class Spectrum {
  public:
    Spectrum(const std::vector<float>& stereo, int channel, size_t start, size_t n, double rate)
        : rate_(rate), n_(n), power_(n / 2 + 1) {
        std::vector<std::complex<double>> x(n);
        double energy = 0;
        const double i0 = BesselI0(kWindowBeta);
        for (size_t i = 0; i < n; ++i) {
            const double t = 2.0 * i / (n - 1) - 1.0;
            const double w = BesselI0(kWindowBeta * std::sqrt(std::max(0.0, 1.0 - t * t))) / i0;
            energy += w * w;
            x[i] = stereo[2 * (start + i) + channel] * w;
        }
        Fft(x);
        for (size_t k = 0; k <= n / 2; ++k) power_[k] = 4.0 * std::norm(x[k]) / (n * energy);
    }

    size_t Bin(double hz) const { return static_cast<size_t>(std::lround(hz * n_ / rate_)); }

    // Power in the bins [from, to), clipped to the spectrum.
    double Power(size_t from, size_t to) const {
        double sum = 0;
        for (size_t k = from; k < to && k < power_.size(); ++k) sum += power_[k];
        return sum;
    }
    // The amplitude of a tone at `hz`: its main lobe's power.
    double Amplitude(double hz) const {
        const size_t k = Bin(hz);
        return std::sqrt(Power(k > kLobe ? k - kLobe : 0, k + kLobe + 1));
    }
    // Everything from 20 Hz to the top but the tone at `hz`, against the tone, in dB.
    double ThdPlusNoiseDb(double hz) const {
        const size_t k = Bin(hz);
        const double tone = Power(k - kLobe, k + kLobe + 1);
        const double rest = Power(Bin(20), k - kLobe) + Power(k + kLobe + 1, power_.size());
        return 10 * std::log10(rest / tone);
    }

  private:
    double rate_;
    size_t n_;
    std::vector<double> power_;
};

inline double Db(double ratio) {
    return 20 * std::log10(ratio);
}

}  // namespace tavi::spectrum
