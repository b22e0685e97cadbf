/*
 * Fills noise bands with pseudo-random lines, then scales each band to its coded energy.
 */
#include "core/aac/decoder/tools/noise.h"

#include <cmath>

namespace qre::aac {

void NoiseGenerator::Substitute(const IcsInfo& info, const CodedSpectrum& coded, Frame& spectrum) {
    info.ForEachBand([&](const Band& band) {
        if (!coded.IsNoise(band.slot)) return;
        // The generator never gives 0 twice running, so the energy is positive.
        float energy = 0;
        for (float& line : band.Of(spectrum)) {
            state_ = state_ * 1664525 + 1013904223;
            line = static_cast<float>(static_cast<int32_t>(state_));
            energy += line * line;
        }
        // Dividing by the root gives the band unit energy, so a scale factor of 8 yields a gain of
        // 4 and an energy of 16.
        const float gain = QuarterPowerOfTwo(coded.scaleFactors[band.slot]) / std::sqrt(energy);
        for (float& line : band.Of(spectrum)) line *= gain;
    });
}

}  // namespace qre::aac
