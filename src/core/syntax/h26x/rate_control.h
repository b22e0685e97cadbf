// The rate control of the H.261 and H.263 encoders: one quantiser for each picture, and skipped pictures at the worst.
#pragma once

#include <cstdint>

namespace qre::h26x {

class RateControl {
public:
    /// `target` is the bits of a picture, at least 1; `samples` is its area, `pictureRate` the pictures a second.
    /// With `maySkip`, a picture is skipped only when the quantiser is at its largest and the output is still more
    /// than about a third of a second's bits (ten pictures at 29.97 Hz, ten at lower rates) over the target.
    RateControl(int target, int samples, bool maySkip, double pictureRate);

    int Quant() const { return quant_; }
    bool SkipsNext() const { return skipsNext_; }
    /// Call after every picture; a skipped one has no `bits`. Only a `typical` one counts towards the mean size.
    void Update(int64_t bits, bool typical);

private:
    int target_;
    bool maySkip_;
    double skipWindow_;  ///< In pictures.
    int quant_;
    double meanInverseQuant_;
    double meanBits_;
    int64_t excess_ = 0;
    bool skipsNext_ = false;
};

}  // namespace qre::h26x
