// Raises the noise that the bands of one or two channels may have until their perceptual entropy, and with it the
// bits that they need, meets a target. The AAC and Layer III encoders share it.
#pragma once

#include <span>

namespace qre::perceptual {

/// The entropy of a band that is masked altogether.
inline constexpr float kNoEntropy = -1;

struct Band {
    /// How far the threshold may still rise.
    enum class Limit {
        Ratio,   ///< up to `ratio` x `energy`
        Frozen,  ///< no further
        Free,    ///< even until the band vanishes
    };

    int width = 0;        ///< lines
    float threshold = 0;  ///< the noise energy allowed
    float ratio = 0;
    float energy = 0;
    float logEnergy = 0;
    float entropy = kNoEntropy;  ///< width x log10(energy / threshold) where that is positive
    Limit limit = Limit::Ratio;

    /// Derives `logEnergy` and `entropy` as well, for which `width` and `threshold` must be set.
    void SetEnergy(float value);
};

/// The sum of the positive entropies.
float PerceptualEntropy(std::span<const Band> bands);

/// In a band coded as mid and side, lets the weaker of the two have as much noise as the stronger.
void RelaxWeakerBand(Band& mid, Band& side);

struct ChannelBands {
    std::span<Band> bands;
    int groups = 1;  ///< `bands` is this many runs of equal length, each rising in frequency
};

/// When whole bands are given up, the weakest and highest first.
struct DropRule {
    float tolerance = 1;    ///< the multiple of the target that the entropy may keep
    float leastEnergy = 0;  ///< the energy that the search for weak bands starts from at least; positive
};

/// Changes `threshold`, `entropy` and `limit` of the bands of at most two channels. A band that is given up gets a
/// threshold above its energy and becomes free.
void AdjustThresholds(std::span<const ChannelBands> channels, float target, DropRule rule);

}  // namespace qre::perceptual
