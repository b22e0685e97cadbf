#include "core/containers/mpeg2/mux/decoding_clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qre::mpeg2systems {
namespace {

constexpr int kLeadFrames = 3;
/// The least distance between two decoding times, in seconds.
constexpr double kSmallestStep = 0.001;
/// Spacings within this share of the nominal frame duration are taken as the nominal one.
constexpr double kRateTolerance = 0.001;
/// Spacings at or below this share of it are of fields, or of pictures that come in bursts.
constexpr double kShortestSpacing = 0.55;

/// The least spacing of the presentation times of `upcoming`, which `times` gathers; infinite where fewer than two
/// pictures have times.
double PictureSpacing(const std::deque<MPEG2MuxerSampleInfo>& upcoming, std::vector<double>& times) {
    times.clear();
    for (const MPEG2MuxerSampleInfo& picture : upcoming) {
        if (picture.times.presentation >= 0) times.push_back(picture.times.presentation);
    }
    std::ranges::sort(times);
    double spacing = HUGE_VAL;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i] > times[i - 1]) spacing = std::min(spacing, times[i] - times[i - 1]);
    }
    return spacing;
}

}  // namespace

DecodingClock::DecodingClock(double firstPresentationTime, double frameDuration)
    : frameDuration_(frameDuration),
      step_(frameDuration),
      start_(firstPresentationTime - kLeadFrames * frameDuration) {}

double DecodingClock::Next(const std::deque<MPEG2MuxerSampleInfo>& upcoming, bool complete) {
    // Pictures that come more often than the nominal rate, as in an MP4 whose rate is its mean over a picture that is
    // missing, are decoded as often as they come: a count at the nominal rate would space the decoding times apart
    // from the pictures until it met their presentation times. Fields, half a frame apart, keep the frame's count;
    // a gap, or the last pictures of a track, which show no spacing, keep the count that was seen before.
    const double spacing = PictureSpacing(upcoming, times_);
    if (spacing > frameDuration_ * kShortestSpacing && spacing < frameDuration_ * (1 + kRateTolerance)) {
        step_ = spacing < frameDuration_ * (1 - kRateTolerance) ? spacing : frameDuration_;
    }
    if (count_ > 0) start_ -= frameDuration_ - step_;
    const double counted = static_cast<double>(count_++) * frameDuration_ + start_;
    double time = counted;
    double earliestShown = HUGE_VAL;
    double margin = 0;
    for (const MPEG2MuxerSampleInfo& picture : upcoming) {
        if (picture.times.presentation >= 0) {
            time = std::min(time, picture.times.presentation - margin);
            earliestShown = std::min(earliestShown, picture.times.presentation);
        }
        margin += kSmallestStep;
    }
    // Where the presentation times leap ahead, as at a gap in a damaged recording, the count goes with them, so that
    // no picture waits longer to be shown than the first one did. Pictures that came without times say nothing of it,
    // and nor do the few that a track holds when another one's buffer is full: the pictures behind them, which are
    // not yet known, may be shown before them.
    const double latestStart = earliestShown - kLeadFrames * frameDuration_;
    if (complete && std::isfinite(latestStart) && time < latestStart) time = latestStart;
    // The count goes on from here, so that it does not creep along below presentation times that fell back, or
    // trail those that leapt ahead.
    start_ += time - counted;
    time = std::max(time, last_ + kSmallestStep);

    // Presentation times that jump back take the clock with them.
    const double presentation = upcoming.front().times.presentation;
    last_ = presentation >= 0 ? std::min(time, presentation) : time;
    return last_;
}

}  // namespace qre::mpeg2systems
