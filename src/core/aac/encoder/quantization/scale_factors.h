// Finds for each band the gain at which its quantisation noise just stays masked. A gain is a scale factor less
// `kUnityScaleFactor`.
#pragma once

#include "core/aac/encoder/analysis/psy_result.h"
#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {

/// The gains at which lines with this largest 3/4 power can be coded.
primitives::GainBounds CalcGainBounds(float largestPower);

/// A band on its way to a scale factor.
struct BandGain {
    std::span<float> powers;  ///< |line|^(3/4)
    const float* lines = nullptr;
    primitives::GainBounds bounds;
    int gain = 0;
    bool coded = false;  ///< some line is not 0 at `gain`

    primitives::BandNoise NoiseAt(int trialGain) const {
        return primitives::CalcBandQuantError(powers, lines, trialGain);
    }
};

/// Sets bounds and gain of each band from its threshold.
void EstimateScaleFactors(std::span<const perceptual::Band> masking, std::span<BandGain> bands);

/// Clears the powers of the bands that are not coded, and brings the gains of the others close enough together for any
/// difference to be sent. Returns their extremes.
primitives::GainBounds LimitScaleFactorRange(std::span<BandGain> bands);

/// Lowers gains, though not below `lowestGain`, where that saves scale-factor bits, or buys less noise with a share of
/// `budget` bits. `marginRate` is the noise margin that a bit has bought lately.
void RefineScaleFactors(std::span<BandGain> bands, int lowestGain, float marginRate, float budget);

}  // namespace qre::aac::encoder
