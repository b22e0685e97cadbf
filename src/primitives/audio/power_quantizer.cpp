/*
 * Quantises spectral lines by a power law, measures the resulting noise and works out gains. The
 * powers come from RaiseToThreeQuarters, while the lines themselves are still needed for their
 * signs and for the error. CalcGainBounds and EstimateGain both solve for a gain with a logarithm
 * and hold it within a given range.
 */
#include "primitives/audio/power_quantizer.h"

#include <array>
#include <numeric>

namespace primitives {
namespace {

float ComputeFourThirds(int magnitude) {
    return static_cast<float>(magnitude * std::cbrt(magnitude));
}

// Clamping before the conversion lets an infinite gain land on a bound instead of overflowing the
// int.
int HoldWithin(double gain, GainBounds bounds) {
    return static_cast<int>(std::clamp<double>(gain, bounds.lowest, bounds.highest));
}

}  // namespace

float Energy(std::span<const float> values) {
    std::array<float, 4> sums{};  // Independent, so that the loop can be vectorised.
    size_t i = 0;
    for (; i + sums.size() <= values.size(); i += sums.size()) {
        for (size_t lane = 0; lane < sums.size(); ++lane) sums[lane] += values[i + lane] * values[i + lane];
    }
    for (; i < values.size(); ++i) sums[0] += values[i] * values[i];
    return std::accumulate(sums.begin(), sums.end(), 0.0F);
}

void RaiseToThreeQuarters(std::span<const float> lines, float* powers) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const float root = std::sqrt(std::abs(lines[i]));
        powers[i] = root * std::sqrt(root);
    }
}

float RaiseToFourThirds(int magnitude) {
    static const auto kSmall = [] {
        std::array<float, 1024> table{};
        for (int i = 0; i < std::ssize(table); ++i) table[i] = ComputeFourThirds(i);
        return table;
    }();
    // `magnitude` must be 0 or more, as a negative one would pass this test and index before the
    // table.
    return magnitude < std::ssize(kSmall) ? kSmall[magnitude] : ComputeFourThirds(magnitude);
}

void QuantizeLines(std::span<const float> powers, const float* lines, float stepFactor, int16_t* values) {
    for (size_t i = 0; i < powers.size(); ++i) {
        // The cast comes before the limit, so the sum itself has to fit an int; QuantizePower
        // limits first.
        const int magnitude = std::min<int>(static_cast<int>(powers[i] * stepFactor + kQuantizerRounding), INT16_MAX);
        values[i] = static_cast<int16_t>(lines[i] > 0 ? magnitude : -magnitude);
    }
}

GainBounds CalcGainBounds(float largestPower, int largestMagnitude, GainBounds range) {
    if (largestPower <= 0) return {range.lowest, range.lowest};
    // Solves power x 2^(-3s/16) = value for s. A power of 65536 and a value of 8192 give log2(8) x
    // 16 / 3 = 16.
    const auto gainThatGives = [&](double value) { return std::ceil(std::log2(largestPower / value) * 16 / 3); };
    // The added 1 matters where the logarithm comes out exact: the product would then be 1 -
    // 0.4054, which still quantises to 1.
    return {HoldWithin(gainThatGives(largestMagnitude), range),
            HoldWithin(gainThatGives(1 - kQuantizerRounding) + 1, range)};
}

int EstimateGain(std::span<const float> lines, float allowedNoise, GainBounds bounds) {
    // The noise of a line x at gain s is about sqrt|x| 2^(3s/8) x 4/27.
    float formFactor = 0;
    for (const float line : lines) formFactor += std::sqrt(std::abs(line));
    // Silent lines make `formFactor` 0 and the quotient infinite, which ends at `bounds.highest`.
    return HoldWithin(std::trunc(std::log2(6.75 * allowedNoise / formFactor) * 8 / 3 + 0.5), bounds);
}

BandNoise CalcBandQuantError(std::span<const float> powers, const float* lines, float stepFactor, float stepSize) {
    BandNoise noise;
    for (size_t i = 0; i < powers.size(); ++i) {
        const int magnitude = QuantizePower(powers[i], stepFactor);
        const float difference = RaiseToFourThirds(magnitude) * stepSize - std::abs(lines[i]);
        noise.error += difference * difference;
        noise.largest = std::max(noise.largest, magnitude);
        noise.zeros += magnitude == 0 ? 1 : 0;
    }
    return noise;
}

}  // namespace primitives
