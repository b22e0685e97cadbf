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
    /// True while a picture read is shown after a gap that pictures still to come may fill.
    bool hasGap() const { return !beyond_.empty(); }
    /// True when a picture shown from `start` would fill such a gap: one shown before a picture read, after the run.
    bool fillsGap(double start) const;
    /// True when a picture shown from `start` is the second field of the one read last: shown a field after it, as
    /// the readers time the fields of a picture coded as two, that one not being a second field itself.
    bool completesField(double start) const;

private:
    double tolerance() const;
    void absorb();
    void closeGaps();

    double through_ = -1;                            ///< Where the run ends.
    double lastStart_ = -1;                          ///< Of its last picture.
    double period_ = 0;                              ///< Of the last picture noted.
    double latest_ = -1;                             ///< The latest start read.
    double lastRead_ = -1;                           ///< The start of the picture read last.
    double firstRead_ = -1;                          ///< The start of the picture read first.
    bool lastWasSecondField_ = false;                ///< Whether it completed the one before.
    bool reordered_ = false;                         ///< Once a picture has come that is shown before one read earlier.
    int inOrder_ = 0;                                ///< Pictures read while none has been.
    std::vector<std::pair<double, double>> beyond_;  ///< Pictures after the gap, by start.
};

}  // namespace dazud::kestrune
