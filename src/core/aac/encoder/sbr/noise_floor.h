// Makes the patched high band as noisy as the input's: by inverse filtering, and by adding noise.
#pragma once

#include "core/aac/encoder/sbr/subband_history.h"

namespace qre::aac::encoder {

/// The state of one noise band of one channel.
class NoiseBand {
public:
    explicit NoiseBand(int band) : band_(band) {}

    /// Settles `InverseFilteringMode` for the coded frame. `spills` says that a transient begins as the frame ends.
    void DetectSbrInverseFiltering(const SubbandHistory& history, const SbrSetup& setup, bool spills);

    /// bs_invf_mode.
    int InverseFilteringMode() const { return mode_; }

    /// The quantised level of the next noise floor, which covers the half frames whose tonality is given.
    int EstimateSbrNoiseFloor(std::span<const PerSubband> halfFrames, const SbrSetup& setup, bool hasHarmonics);

private:
    // Sorts a smoothed tonality into one of five regions, with hysteresis.
    struct Classifier {
        std::array<float, 4> borders;
        std::array<float, 3> recent{};  // The newest first.
        int region = 0;

        int Classify(float tonality);
    };

    int band_;
    int mode_ = 0;
    Classifier input_{{0, 3, 7, 10}};
    Classifier patched_{{1, 10, 14, 19}};
    std::array<float, 4> levels_{};  // The newest first.
};

}  // namespace qre::aac::encoder
