// How the energy at one frequency masks noise at the others, as the informative psychoacoustic models of
// ISO/IEC 11172-3 (Annex D) and 13818-7 (Annex C) have it.
#pragma once

#include <span>
#include <vector>

namespace qre::perceptual {

/// The critical-band rate of a frequency, by Zwicker's formula.
double Bark(double hertz);

/// The level in dB of the softest tone that can be heard, by Terhardt's formula.
double ThresholdInQuiet(double hertz);

/// What a distance in Bark is multiplied by, above and below the masker.
struct SpreadingSlopes {
    double upward = 0;
    double downward = 0;
};

/// Those of AAC and Layer III.
inline constexpr SpreadingSlopes kTransformCoderSlopes = {3.0, 1.5};

/// The share of the masker's energy that acts at `maskedBark`.
double SpreadingFunction(double maskerBark, double maskedBark, SpreadingSlopes slopes = kTransformCoderSlopes);

/// The spreading function between all partitions of a spectrum, normalised so that flat energies stay as they are.
class SpreadingMatrix {
public:
    /// `barks` has the centre of each partition. Every result is multiplied by `gain`.
    SpreadingMatrix(std::span<const float> barks, double gain, SpreadingSlopes slopes = kTransformCoderSlopes);

    /// Reads and writes one value for each partition; the two must not overlap.
    void Spread(const float* energies, float* spread) const;

private:
    size_t size_;
    std::vector<float> weights_;  // A row for each masker.
};

}  // namespace qre::perceptual
