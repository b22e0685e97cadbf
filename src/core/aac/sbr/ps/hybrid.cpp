/*
 * Splits the lowest three or five QMF subbands with complex filters of 13 taps, and puts them
 * together again. A hybrid row holds the split subbands first, in the order of `config.hybrid`,
 * and the remaining QMF subbands after them. The analysis keeps past samples between frames,
 * whereas the synthesis has no state.
 */
#include "core/aac/sbr/ps/hybrid.h"

#include <algorithm>
#include <complex>
#include <numbers>

namespace qre::aac::ps {
namespace {

using sbr::kSlots;

constexpr int kCentreTap = kHybridTaps / 2;

// Shifts a low-pass prototype to the frequency of one output. With eight outputs, output 0 turns
// by pi / 8 per tap and output 7 by 15 pi / 8, which equals -pi / 8, so the upper half lies at
// negative frequencies. A split in two stays real: output 1 just alternates the sign.
std::complex<double> Modulation(const SplitBand& band, int output, int tap) {
    const double angle = std::numbers::pi * (tap - kCentreTap);
    if (band.outputs == 2) return std::cos(angle * output);
    return std::polar(1.0, angle * (2 * output + 1) / band.outputs);
}

}  // namespace

HybridAnalysis::HybridAnalysis() : filters20_(MakeFilters(kBands20)), filters34_(MakeFilters(kBands34)) {}

std::vector<HybridAnalysis::Filter> HybridAnalysis::MakeFilters(const PsBandConfig& config) {
    std::vector<Filter> filters;
    for (const HybridSubband& subband : config.hybrid) {
        const SplitBand& band = config.split[subband.qmfBand];
        Filter& filter = filters.emplace_back();
        for (int tap = 0; tap < kHybridTaps; ++tap) {
            std::complex<double> modulation = Modulation(band, subband.output, tap);
            // Adding the coefficients gives the sum of both outputs for the price of one filter.
            if (subband.mergedOutput >= 0) modulation += Modulation(band, subband.mergedOutput, tap);
            filter.re[tap] = static_cast<float>(band.prototype[tap] * modulation.real());
            filter.im[tap] = static_cast<float>(band.prototype[tap] * modulation.imag());
        }
    }
    return filters;
}

void HybridAnalysis::Analyze(const PsBandConfig& config, const sbr::Row* rows, HybridFrame& out) {
    // All five bands keep their history, since the configuration may change with any frame.
    for (int band = 0; band < kMaxSplitBands; ++band) {
        auto& [re, im] = signals_[band];
        std::copy_n(&re[kSlots], kHistory, re.data());
        std::copy_n(&im[kSlots], kHistory, im.data());
        for (int slot = 0; slot < kSlots; ++slot) {
            // Reading six rows ahead puts the centre tap for `slot` on rows[slot]. The first slots
            // find their samples in the history, so the six rows after a frame must be the first
            // six of the next one.
            re[kHistory + slot] = rows[kCentreTap + slot].re[band];
            im[kHistory + slot] = rows[kCentreTap + slot].im[band];
        }
    }

    // Compares addresses: a copy of kBands34 would get the wrong filters.
    const std::vector<Filter>& filters = &config == &kBands34 ? filters34_ : filters20_;
    for (size_t k = 0; k < filters.size(); ++k) {
        const auto& [re, im] = signals_[config.hybrid[k].qmfBand];
        const Filter& filter = filters[k];
        sbr::ComplexRow<kSlots> sums;
        for (int tap = 0; tap < kHybridTaps; ++tap) {
            for (int slot = 0, n = kHistory - tap; slot < kSlots; ++slot, ++n) {
                sums.re[slot] += filter.re[tap] * re[n] - filter.im[tap] * im[n];
                sums.im[slot] += filter.re[tap] * im[n] + filter.im[tap] * re[n];
            }
        }
        for (int slot = 0; slot < kSlots; ++slot) {
            out[slot].re[k] = sums.re[slot];
            out[slot].im[k] = sums.im[slot];
        }
    }

    // These subbands need no delay, since the look-ahead has already aligned the split ones with
    // them.
    const size_t split = config.split.size();
    for (int slot = 0; slot < kSlots; ++slot) {
        std::copy(rows[slot].re.begin() + split, rows[slot].re.end(), &out[slot].re[filters.size()]);
        std::copy(rows[slot].im.begin() + split, rows[slot].im.end(), &out[slot].im[filters.size()]);
    }
}

// Plain sums restore a split band, because the modulations of its outputs cancel at the other taps
// where the prototype is not zero, and add up at the centre: 8 * 0.125 = 1.
void HybridSynthesis(const PsBandConfig& config, const HybridFrame& in, sbr::Row* rows) {
    const size_t split = config.split.size();
    const size_t hybrid = config.hybrid.size();
    const auto join = [&](const auto& subbands, auto& qmf) {
        std::fill_n(qmf.data(), split, 0.0F);
        for (size_t k = 0; k < hybrid; ++k) qmf[config.hybrid[k].qmfBand] += subbands[k];
        std::copy_n(&subbands[hybrid], sbr::kSubbands - split, &qmf[split]);
    };
    for (int slot = 0; slot < kSlots; ++slot) {
        join(in[slot].re, rows[slot].re);
        join(in[slot].im, rows[slot].im);
    }
}

}  // namespace qre::aac::ps
