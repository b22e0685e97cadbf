// What the SBR encoder measures in the QMF subbands of a channel: their energies, and how tonal they are.
#pragma once

#include <span>

#include "core/aac/encoder/sbr/setup.h"
#include "core/aac/sbr/grid.h"

namespace qre::aac::encoder {

using PerSubband = std::array<float, sbr::kSubbands>;

/// Covers two frames: the one that is being coded, and the next as a look-ahead.
struct SubbandHistory {
    static constexpr int kHalfFrames = 4;

    std::array<PerSubband, 2 * sbr::kSlots> energies{};  ///< by QMF slot
    /// For each half frame, the energy that a second-order predictor explains over the energy that it leaves.
    std::array<PerSubband, kHalfFrames> tonality{};
    std::array<float, 2> frameEnergies{};  ///< of half a frame, on average

    /// Makes the look-ahead the coded frame, and analyses a new one. Tonality is measured below `endSubband`.
    void Advance(const float* samples, int endSubband);

    /// The sum over the slots and the subbands from each first up to each end.
    float Energy(int firstSlot, int endSlot, int firstSubband, int endSubband) const;
};

/// What a decoder's patches would make of the tonality of the low subbands; 0 where they do not reach.
PerSubband PatchedTonality(const PerSubband& tonality, const SbrSetup& setup);

/// The values of the subbands of one band.
inline std::span<const float> BandOf(const PerSubband& values, const sbr::Borders& borders, int band) {
    return {values.data() + borders[band], values.data() + borders[band + 1]};
}

}  // namespace qre::aac::encoder
