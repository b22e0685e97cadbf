// The psychoacoustic model of layer III, which works on the MDCT lines themselves.
#pragma once

#include "core/mpegaudio/encoder/layer3_setup.h"
#include "core/syntax/perceptual/spreading.h"

namespace qre::mpegaudio {

/// Runs of lines that are about equally wide in Bark.
class Partitioning {
public:
    using Values = std::array<float, 80>;

    /// `widths` cover one window up to half of `sampleRate`.
    Partitioning(std::vector<int> widths, double sampleRate);

    const Values& Quiet() const { return quiet_; }
    /// The noise energy that `lines` mask in each partition.
    Values Thresholds(const float* lines) const;
    /// Shares each partition's threshold among its lines.
    Spectrum LineThresholds(const Values& thresholds) const;

private:
    std::vector<int> widths_;
    perceptual::SpreadingMatrix spreading_;
    Values quiet_{};
};

/// Follows one channel.
class Layer3Model {
public:
    explicit Layer3Model(const Layer3Setup& setup);

    /// Sets up the bands of the next granule with their energies and the noise that they allow.
    void Analyze(GranuleWork& granule);

private:
    Spectrum ComputeLongThresholds(const GranuleWork& granule);
    void ComputeShortThresholds(const GranuleWork& granule, std::span<Spectrum> windows);

    const Layer3Setup* setup_;
    Partitioning long_;
    Partitioning short_;
    Partitioning::Values currentLong_;
    Partitioning::Values previousLong_;
    Partitioning::Values firstShortWindow_{};
    BlockType previousType_ = BlockType::Normal;
};

}  // namespace qre::mpegaudio
