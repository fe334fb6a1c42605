// The resampler's kernel tables, each computed once, when a rate first needs it.
#include "platform/posix/output/resampler.h"

#include <cmath>
#include <mutex>

namespace tavi::output {
namespace {

// Cut-off as a fraction of the lower Nyquist frequency: a little below it, so that the
// transition band of a short kernel sits mostly above the audio band's top.
constexpr double kCutoff = 0.90;
constexpr double kKaiserBeta = 6.5;
// Downsampling ratios that have their own table; a ratio uses the first one at or above it.
constexpr double kRatios[] = {1.0, 1.25, 1.5, 1.75, 2.0, 100000.0 / 48000.0};
constexpr int kBanks = sizeof(kRatios) / sizeof(kRatios[0]);

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

alignas(64) float tables[kBanks][kPhases * kTaps];
std::once_flag tablesOnce[kBanks];

void BuildTable(int b) {
    const double pi = 3.14159265358979323846;
    const double half = kTaps / 2.0;
    const double i0Beta = BesselI0(kKaiserBeta);
    float* table = tables[b];
    double fc = kCutoff / kRatios[b];
    // Rows p and kPhases-1-p (0 < p < kPhases-1) have fractions f and 1-f, so their taps are
    // the same values in reverse order: half of the windows and sines are computed.
    static_assert(kPhases % 2 == 0, "the rows pair up");
    double raw[kPhases / 2][kTaps];
    for (uint32_t p = 0; p < kPhases; ++p) {
        double row[kTaps];
        const uint32_t mirror = kPhases - 1 - p;
        if (p >= kPhases / 2 && p != kPhases - 1) {
            for (int j = 0; j < kTaps; ++j) row[j] = raw[mirror][kTaps - 1 - j];
        } else {
            double frac = (p + 0.5) / kPhases;
            if (p == 0) frac = 0.0;  // an integral position reproduces its sample exactly
            for (int j = 0; j < kTaps; ++j) {
                double t = (j - kTapsBefore) - frac;  // distance from the output instant
                double x = t / half;
                double window = std::fabs(x) >= 1.0
                                    ? 0.0
                                    : BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / i0Beta;
                double arg = pi * fc * t;
                double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
                row[j] = fc * sinc * window;
            }
            if (p < kPhases / 2)
                for (int j = 0; j < kTaps; ++j) raw[p][j] = row[j];
        }
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) sum += row[j];
        // Unity gain at DC for every phase: no level ripple with the fraction.
        for (int j = 0; j < kTaps; ++j) table[p * kTaps + j] = static_cast<float>(row[j] / sum);
    }
}

}  // namespace

KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate) {
    double ratio = static_cast<double>(frequency) / deviceRate;
    int b = 0;
    while (b < kBanks - 1 && kRatios[b] < ratio - 1e-9) ++b;
    std::call_once(tablesOnce[b], BuildTable, b);
    return KernelBank{tables[b]};
}

}  // namespace tavi::output
