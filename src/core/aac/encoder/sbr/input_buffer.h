// A channel's input at the full rate, from which both the core coder and the SBR analysis are fed.
#pragma once

#include <span>

#include "core/aac/common/filter_bank.h"

namespace qre::aac::encoder {

class SbrInputBuffer {
public:
    /// `coreSubbands` is the number of QMF subbands that the core codes.
    explicit SbrInputBuffer(int coreSubbands);

    /// Moves on by a frame, and returns the place for its samples.
    std::span<float> Advance();

    /// The newest frame at half the rate.
    void DecimateByTwo(Frame& core) const;

    /// The input of the QMF bank, delayed so that the envelopes meet the core's frames in a decoder.
    const float* Delayed() const { return samples_.data(); }

private:
    static constexpr int kHistory = 3040;

    platform::AlignedVector<float> taps_;
    std::array<float, kHistory + 2 * kFrameLength> samples_{};
};

}  // namespace qre::aac::encoder
