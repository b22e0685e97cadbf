#include "primitives/audio/polyphase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "primitives/audio/windows.h"

namespace primitives {
namespace {

// Ratios that need more phases interpolate between these, with an error below -98 dB.
constexpr int64_t kMostPhases = 320;

float Dot(const float* taps, const float* samples, int count) {
    std::array<float, 8> sums{};  // independent, for precision as much as for speed
    for (int i = 0; i < count; i += std::ssize(sums)) {
        for (size_t lane = 0; lane < sums.size(); ++lane) sums[lane] += taps[i + lane] * samples[i + lane];
    }
    return std::accumulate(sums.begin(), sums.end(), 0.0F);
}

constexpr FirKernels kPlainFir = {Dot};

// The middle of the transition band, as a fraction of the input's Nyquist frequency. Where the filter is too short to
// fit that band between the pass band and the lower Nyquist frequency, the pass band gives way, within reason.
double CutOff(const PolyphaseFilter::Design& design) {
    constexpr double kLowestCutOff = 0.85;
    // Kaiser's formulas for the attenuation in dB and for the width of the transition.
    const double attenuation = design.kaiserAlpha / 0.1102 + 8.7;
    const double halfWidth = (attenuation - 7.95) / (2.285 * design.length) / (2 * std::numbers::pi);

    const double nyquist = std::min(1.0, static_cast<double>(design.outputRate) / design.inputRate);
    return std::max(std::min(design.rollOff * nyquist + halfWidth, nyquist - halfWidth), kLowestCutOff * nyquist);
}

}  // namespace

const FirKernels& Fir(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2Fir : kPlainFir;
}

PolyphaseFilter::PolyphaseFilter(const Design& design)
    : length_(design.length),
      fractions_(design.outputRate / std::gcd(design.inputRate, design.outputRate)),
      step_(design.inputRate / std::gcd(design.inputRate, design.outputRate)),
      phases_(std::min(fractions_, kMostPhases)),
      taps_((phases_ + 1) * length_) {
    const double cutOff = CutOff(design);
    const int reach = length_ / 2;
    for (int64_t phase = 0; 2 * phase <= phases_; ++phase) {
        float* row = &taps_[phase * length_];
        double sum = 0;
        for (int i = 0; i < length_; ++i) {
            const double distance = i + 1 - reach - static_cast<double>(phase) / static_cast<double>(phases_);
            const double angle = std::numbers::pi * cutOff * distance;
            const double window = BesselI0(design.kaiserAlpha * std::sqrt(1 - distance * distance / (reach * reach)));
            row[i] = static_cast<float>(window * (angle == 0 ? 1 : std::sin(angle) / angle));
            sum += row[i];
        }
        for (int i = 0; i < length_; ++i) row[i] = static_cast<float>(row[i] / sum);
        if (2 * phase < phases_) std::reverse_copy(row, row + length_, &taps_[(phases_ - phase) * length_]);
    }
}

size_t PolyphaseFilter::Resample(const float* input, int64_t end, Position& position, float* output,
                                 ptrdiff_t stride) const {
    const int64_t wholeStep = step_ / fractions_;
    const int64_t fractionStep = step_ % fractions_;
    ptrdiff_t count = 0;
    for (; position.index < end; ++count) {
        output[count * stride] = Interpolate(input + position.index + 1 - length_ / 2, position.fraction);
        position.index += wholeStep;
        position.fraction += fractionStep;
        if (position.fraction >= fractions_) {
            position.fraction -= fractions_;
            ++position.index;
        }
    }
    return count;
}

float PolyphaseFilter::Interpolate(const float* samples, int64_t fraction) const {
    if (phases_ == fractions_) return kernels_.dot(&taps_[fraction * length_], samples, length_);

    const float* row = &taps_[fraction * phases_ / fractions_ * length_];
    const float before = kernels_.dot(row, samples, length_);
    const float after = kernels_.dot(row + length_, samples, length_);
    return before +
           (after - before) * static_cast<float>(fraction * phases_ % fractions_) / static_cast<float>(fractions_);
}

}  // namespace primitives
