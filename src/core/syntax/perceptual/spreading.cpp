/*
 * Models how sound masks its neighbours in frequency. SpreadingMatrix evaluates SpreadingFunction
 * once for each pair of partitions when it is built, so that Spread is only a matrix product.
 */
#include "core/syntax/perceptual/spreading.h"

#include <algorithm>
#include <cmath>

namespace qre::perceptual {

double Bark(double hertz) {
    return 13 * std::atan(0.00076 * hertz) + 3.5 * std::atan(std::pow(hertz / 7500, 2));
}

double ThresholdInQuiet(double hertz) {
    const double kilohertz = hertz / 1000;
    return 3.64 * std::pow(kilohertz, -0.8) - 6.5 * std::exp(-0.6 * std::pow(kilohertz - 3.3, 2)) +
           0.001 * std::pow(kilohertz, 4);
}

double SpreadingFunction(double maskerBark, double maskedBark, SpreadingSlopes slopes) {
    constexpr double kNegligibleDecibels = -100;
    // With slopes 3 and 1.5, a band one Bark above the masker is at distance 3, one Bark below at
    // -1.5.
    const double distance = (maskedBark - maskerBark) * (maskedBark >= maskerBark ? slopes.upward : slopes.downward);
    const double level = 15.811389 + 7.5 * (distance + 0.474) - 17.5 * std::hypot(1, distance + 0.474);
    if (level < kNegligibleDecibels) return 0;
    // Lowers the level only between distances 0.5 and 2.5, by 8 dB at most, at 1.5.
    const double dip = 8 * std::min((distance - 0.5) * (distance - 2.5), 0.0);
    return std::pow(10, (level + dip) / 10);
}

SpreadingMatrix::SpreadingMatrix(std::span<const float> barks, double gain, SpreadingSlopes slopes)
    : size_(barks.size()), weights_(size_ * size_) {
    std::vector<double> shares(size_);
    for (size_t masked = 0; masked < size_; ++masked) {
        double sum = 0;
        for (size_t masker = 0; masker < size_; ++masker) {
            shares[masker] = SpreadingFunction(barks[masker], barks[masked], slopes);
            sum += shares[masker];
        }
        for (size_t masker = 0; masker < size_; ++masker) {
            // Dividing by the sum over the maskers makes the weights into each masked partition
            // add up to `gain`; the partition's own share, about 1, keeps that sum above 0.
            weights_[masker * size_ + masked] = static_cast<float>(gain * shares[masker] / sum);
        }
    }
}

void SpreadingMatrix::Spread(const float* energies, float* spread) const {
    std::fill_n(spread, size_, 0.0F);
    for (size_t masker = 0; masker < size_; ++masker) {
        const float energy = energies[masker];
        const float* row = &weights_[masker * size_];
        for (size_t masked = 0; masked < size_; ++masked) spread[masked] += energy * row[masked];
    }
}

}  // namespace qre::perceptual
