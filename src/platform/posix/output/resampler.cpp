// The resampler's kernel tables, each computed once, when a ratio first needs it.
#include "platform/posix/output/resampler.h"

#include <cmath>
#include <cstddef>
#include <mutex>

namespace tavi::output {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStopDb = 120.0;
constexpr double kKaiserBeta = 0.1102 * (kStopDb - 8.7);

// Up to the device rate, in cycles per source frame: the band's top and the image of it, which
// is where the stop band must begin so that no image of the band is left.
constexpr double kUpPass = 0.4535;
constexpr double kUpStop = 1.0 - kUpPass;
// Above it, in cycles per device frame: 20 kHz and 23.5 kHz of 48 kHz.
constexpr double kDownPass = 20000.0 / 48000.0;
constexpr double kDownStop = 23500.0 / 48000.0;
constexpr double kGridStep = 1.02;
// Ratios 1.02^0 .. 1.02^72 (4.16) cover the rates to 200 kHz.
constexpr int kDownBanks = 73;

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Kaiser's estimate of the length for the stop band's depth over `transition` cycles per frame.
constexpr uint32_t TapsFor(double transition, double stopDb = kStopDb) {
    const double order = (stopDb - 7.95) / (2.285 * 2.0 * kPi * transition);
    uint32_t taps = static_cast<uint32_t>(order);
    taps += (taps < order ? 1 : 0) + 1;
    taps = (taps + 7) / 8 * 8;
    return taps > static_cast<uint32_t>(kMaxTaps) ? kMaxTaps : taps;
}

constexpr double GridRatio(int k) {
    double ratio = 1.0;
    for (int i = 0; i < k; ++i) ratio *= kGridStep;
    return ratio;
}

constexpr uint32_t kUpTaps = TapsFor(kUpStop - kUpPass);
// Above the device rate every tone above its Nyquist frequency is 100 dB down: well past what
// a listener or a converter downstream could find, at about four fifths of the taps that 120 dB
// would take (the rates there have the longest kernels).
constexpr double kAboveStopDb = 100.0;
constexpr double kAboveBeta = 0.1102 * (kAboveStopDb - 8.7);
constexpr uint32_t DownTaps(int k) {
    return TapsFor((kDownStop - kDownPass) / GridRatio(k), kAboveStopDb);
}

// Where each table starts in the one static pool: static storage, so that an unloaded library
// leaves nothing behind, and only the tables in use are ever touched (made resident).
// The rates that most sounds have get tables of their own with a row for every phase they meet
// (a ratio p/q of the device rate meets q), so that their kernels need no interpolation:
// exact, and cheaper. 48 kHz needs none, and its whole multiples meet phase 0 alone. Above
// the device rate, with no grid between the table and the rate, the stop band begins at
// 24 kHz itself.
constexpr uint32_t kExactRates[] = {8000,  11025, 16000,  22050,  24000, 32000,
                                    44100, 88200, 144000, 176400, 192000};
constexpr int kExactCount = sizeof(kExactRates) / sizeof(kExactRates[0]);
constexpr double kWholeStop = 24000.0 / 48000.0;

constexpr uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

constexpr uint32_t ExactRows(int i) {
    return 48000 / Gcd(kExactRates[i], 48000);
}
constexpr uint32_t ExactTaps(int i) {
    return kExactRates[i] < 48000
               ? kUpTaps
               : TapsFor((kWholeStop - kDownPass) * 48000.0 / kExactRates[i], kAboveStopDb);
}

struct Layout {
    size_t start[kDownBanks + 2] = {};
    size_t exact[kExactCount + 1] = {};
};
constexpr Layout MakeLayout() {
    Layout layout;
    layout.start[1] = size_t{kPhases + 1} * kUpTaps;
    for (int k = 0; k < kDownBanks; ++k)
        layout.start[k + 2] = layout.start[k + 1] + size_t{kPhases + 1} * DownTaps(k);
    layout.exact[0] = layout.start[kDownBanks + 1];
    for (int i = 0; i < kExactCount; ++i)
        layout.exact[i + 1] = layout.exact[i] + size_t{ExactRows(i)} * ExactTaps(i);
    return layout;
}
constexpr Layout kLayout = MakeLayout();
static_assert(DownTaps(kDownBanks - 1) <= kMaxTaps, "the longest kernel fits the window");
static_assert(GridRatio(kDownBanks) > 200000.0 / 48000.0, "the grid reaches 200 kHz");

alignas(64) float pool[kLayout.exact[kExactCount]];

// `rows` rows, row p for the fraction p/`denominator` past the centre; `cutoff` in cycles per
// source frame (the response's half-amplitude point).
void Build(float* table, double cutoff, uint32_t taps, uint32_t rows, uint32_t denominator,
           double beta = kKaiserBeta) {
    const double half = taps / 2.0;
    const int before = static_cast<int>(taps / 2) - 1;
    const double i0Beta = BesselI0(beta);
    double row[kMaxTaps];
    for (uint32_t p = 0; p < rows; ++p) {
        const double frac = static_cast<double>(p) / denominator;
        double sum = 0.0;
        for (uint32_t j = 0; j < taps; ++j) {
            const double t = (static_cast<int>(j) - before) - frac;  // from the output instant
            const double x = t / half;
            const double window =
                std::fabs(x) >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - x * x)) / i0Beta;
            const double arg = 2.0 * kPi * cutoff * t;
            const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
            row[j] = sinc * window;
            sum += row[j];
        }
        // Unit gain at DC for every row: no level ripple with the fraction.
        for (uint32_t j = 0; j < taps; ++j) table[p * taps + j] = static_cast<float>(row[j] / sum);
    }
}

KernelBank Interpolated(float* table, double cutoff, uint32_t taps, double beta = kKaiserBeta) {
    Build(table, cutoff, taps, kPhases + 1, kPhases, beta);
    return KernelBank{table, taps, 0, 0};
}

KernelBank upBank;
std::once_flag upOnce;
KernelBank exactBanks[kExactCount];
std::once_flag exactOnce[kExactCount];
KernelBank downBanks[kDownBanks];
std::once_flag downOnce[kDownBanks];

}  // namespace

namespace {

KernelBank InterpolatedFor(uint32_t frequency, uint32_t deviceRate) {
    const double ratio = static_cast<double>(frequency) / deviceRate;
    if (ratio <= 1.0) {
        std::call_once(upOnce, [] { upBank = Interpolated(pool, 0.5, kUpTaps); });
        return upBank;
    }
    int k = static_cast<int>(std::floor(std::log(ratio) / std::log(kGridStep) + 1e-9));
    k = k < 0 ? 0 : (k >= kDownBanks ? kDownBanks - 1 : k);
    std::call_once(downOnce[k], [k] {
        downBanks[k] =
            Interpolated(pool + kLayout.start[k + 1], (kDownPass + kDownStop) / 2.0 / GridRatio(k),
                         DownTaps(k), kAboveBeta);
    });
    return downBanks[k];
}

}  // namespace

KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate, uint32_t phase) {
    const KernelBank bank = KernelsFor(frequency, deviceRate);
    if (bank.step == 0 || phase % bank.step == 0) return bank;
    return InterpolatedFor(frequency, deviceRate);
}

KernelBank KernelsFor(uint32_t frequency, uint32_t deviceRate) {
    if (deviceRate == 48000) {
        for (int i = 0; i < kExactCount; ++i) {
            if (kExactRates[i] != frequency) continue;
            std::call_once(exactOnce[i], [i] {
                const uint32_t rows = ExactRows(i);
                const double ratio = kExactRates[i] / 48000.0;
                const double cutoff = ratio < 1.0 ? 0.5 : (kDownPass + kWholeStop) / 2.0 / ratio;
                const double beta = ratio < 1.0 ? kKaiserBeta : kAboveBeta;
                float* table = pool + kLayout.exact[i];
                Build(table, cutoff, ExactTaps(i), rows, rows, beta);
                const uint32_t step = 48000 / rows;
                // phase / step as a multiply: exact for every multiple of step below 48000.
                const uint32_t inverse = static_cast<uint32_t>((uint64_t{1} << 32) / step + 1);
                exactBanks[i] = KernelBank{table, ExactTaps(i), step, inverse};
            });
            return exactBanks[i];
        }
    }
    return InterpolatedFor(frequency, deviceRate);
}

}  // namespace tavi::output
