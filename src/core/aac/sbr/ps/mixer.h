// Stereo processing (ISO/IEC 14496-3, 8.6.4.6): left and right are mixed from the mono and the decorrelated signal.
#pragma once

#include <complex>

#include "core/aac/sbr/ps/hybrid.h"
#include "core/aac/sbr/ps/parameters.h"

namespace qre::aac::ps {

class Mixer {
public:
    Mixer();

    /// Turns the mono signal in `left` and the decorrelated one in `right` into the two channels.
    void Mix(const Image& image, HybridFrame& left, HybridFrame& right);

private:
    /// h11, h12, h21 and h22.
    using Matrix = std::array<std::complex<float>, 4>;
    using Matrices = std::array<Matrix, kMaxBands>;

    void ChangeBands(const PsBandConfig& config);
    Matrices ComputeMatrices(const Image& image, const Envelope& envelope);
    void Interpolate(const Matrices& target, std::span<HybridRow> left, std::span<HybridRow> right) const;

    const PsBandConfig* config_ = &kBands20;
    Matrices matrices_;
    std::array<Envelope, 2> phaseHistory_;  // The latest first.
};

}  // namespace qre::aac::ps
