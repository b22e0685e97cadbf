// The decoded sound from which long-term prediction predicts (ISO/IEC 14496-3, 4.6.7.3).
#pragma once

#include "core/aac/common/filter_bank.h"

namespace qre::aac {

/// The history of one channel, rounded to 16-bit PCM.
class LtpHistory {
public:
    /// The samples from `lag` (0 to two frames) before the next block's start up to that block's end. Those that are
    /// not known yet are 0.
    const float* BlockAt(int lag) const { return &samples_[2 * kFrameLength - lag]; }

    /// Takes in a frame of the filter bank's output and the overlap that it left.
    void Update(const float* samples, const Frame& overlap);

private:
    // Two whole frames, the last one's overlap, and zeros.
    std::array<float, 4 * kFrameLength> samples_{};
};

}  // namespace qre::aac
