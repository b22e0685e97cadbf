// Finds where the energy of the subbands jumps, so that the envelopes can follow it.
#pragma once

#include "core/aac/encoder/sbr/subband_history.h"

namespace qre::aac::encoder {

/// The state of one channel.
class TransientDetector {
public:
    /// The position, 0 to 15, of the first transient that belongs to the coded frame, as `GridGenerator` takes it. To
    /// be called once for each frame.
    std::optional<int> DetectSbrTransients(const SubbandHistory& history);

    /// Whether the halves of a frame without a transient differ enough for each to get an envelope.
    bool DecideSbrFrameSplit(const SubbandHistory& history, const SbrSetup& setup);

private:
    void MeasureRises(const SubbandHistory& history, int subband);

    PerSubband thresholds_{};
    std::array<float, 3 * sbr::kSlots / 2> rises_{};  // By QMF slot, summed over the subbands.
    float lowBandEnergy_ = 0;
};

}  // namespace qre::aac::encoder
