// Finds the tones in the high band that a decoder's patches would not reproduce, for bs_add_harmonic.
#pragma once

#include <bitset>

#include "core/aac/encoder/sbr/frame_grid.h"
#include "core/aac/encoder/sbr/subband_history.h"

namespace qre::aac::encoder {

/// A flag for each band of the high frequency resolution.
using Harmonics = std::bitset<sbr::kSubbands>;

/// The state of one channel. A tone can begin only near a transient, and lasts for as long as it is found.
class HarmonicsDetector {
public:
    /// `spills` says that the frame's transient, if it has one, begins only as the frame ends.
    Harmonics DetectSbrMissingHarmonics(const SubbandHistory& history, const SbrSetup& setup, const FrameGrid& grid,
                                        std::optional<int> transient, bool spills);

private:
    Harmonics previous_;
    int previousPosition_ = 0;
    bool previousSpilled_ = false;
    bool previousHeldTransient_ = false;
};

}  // namespace qre::aac::encoder
