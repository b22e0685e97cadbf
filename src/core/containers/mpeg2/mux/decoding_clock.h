// Decoding times for H.264 pictures that arrive with presentation times only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/containers/mpeg2/mux/linear_buffer.h"

namespace qre::mpeg2systems {

/// Counts nominal frame durations from three frames before the first picture. Where the real rate is higher, the count
/// would overtake the presentation times, so each picture is timed with a view of those that follow it.
class DecodingClock {
public:
    /// H.264 A.3.1: no picture is shown before more than this many that were decoded ahead of it.
    static constexpr size_t kLookAhead = 16;

    explicit DecodingClock(double firstPresentationTime, double frameDuration);

    /// The decoding time of `upcoming.front()`: after the last one, and early enough for all of `upcoming`. Unless
    /// `complete`, pictures that are not yet known follow `upcoming`, which then holds too few to tell a leap.
    double Next(const std::deque<MPEG2MuxerSampleInfo>& upcoming, bool complete = true);

private:
    double frameDuration_;
    double step_;  // Between the decoding times of two pictures: the frame duration, or the pictures' spacing.
    double start_;
    double last_ = 0;
    uint64_t count_ = 0;
    std::vector<double> times_;  // Scratch for the presentation times of the pictures ahead.
};

}  // namespace qre::mpeg2systems
