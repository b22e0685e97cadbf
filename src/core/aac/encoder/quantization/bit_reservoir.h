// Saves the bits of an element's easy frames for its hard ones.
#pragma once

#include <cstdint>

#include "core/aac/encoder/stream_plan.h"

namespace qre::aac::encoder {

class BitReservoir {
public:
    /// `bandwidth` is the number of lines coded in a long window.
    BitReservoir(const AACElementInfo& element, int bandwidth);

    /// Where a frame's perceptual entropy lies in the range seen lately, from 0 to 1. The range then moves towards it.
    float RateDifficulty(float entropy);

    /// What the frame should spend on its channels, of which `extraBits` are already gone.
    int Budget(float difficulty, bool shortWindows, int extraBits) const;

    /// The most that the frame could spend without running into debt.
    int64_t Available() const { return fill_ + averageBits_; }

    void Spend(int bits) { fill_ += averageBits_ - bits; }

private:
    int averageBits_;
    int capacity_;
    int64_t fill_ = 0;  // May pass the capacity, as no fill bits are sent.
    float lowEntropy_;
    float highEntropy_;
};

}  // namespace qre::aac::encoder
