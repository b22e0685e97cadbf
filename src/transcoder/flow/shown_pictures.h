// Compressed pictures come in the order of decoding, which with B pictures is not that of showing: a picture read may
// be shown after others that are still to come. A stopped job ends on a picture that has every one before it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace dazud::kestrune {

/// Follows the run of pictures shown, without a gap, from the first one read.
class ShownPictures {
public:
    /// Notes a picture shown from `start` to `end` seconds; `period` stands in for an end that is not later.
    void add(double start, double end, double period);
    /// The start of the last picture of the run; negative before the first.
    double lastShown() const { return lastStart_; }
    /// True while a picture read is shown after a gap that pictures still to come fill.
    bool hasGap() const { return !beyond_.empty(); }

private:
    void absorb();

    double through_ = -1;    ///< Where the run ends.
    double lastStart_ = -1;  ///< Of its last picture.
    double period_ = 0;      ///< Of the last picture noted.
    double latest_ = -1;     ///< The latest start read.
    /// Reordered once a picture has come that is shown before one read earlier; in order once a gap has stayed
    /// unfilled before any did.
    enum class Order { Unknown, Reordered, InOrder } order_ = Order::Unknown;
    size_t deepest_ = 0;                             ///< The most pictures read after a gap before it was filled.
    std::vector<std::pair<double, double>> beyond_;  ///< Pictures after the gap, by start.
};

}  // namespace dazud::kestrune
