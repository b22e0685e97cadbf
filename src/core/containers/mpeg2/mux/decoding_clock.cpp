#include "core/containers/mpeg2/mux/decoding_clock.h"

#include <algorithm>
#include <cmath>

namespace qre::mpeg2systems {
namespace {

constexpr int kLeadFrames = 3;
/// The least distance between two decoding times, in seconds.
constexpr double kSmallestStep = 0.001;

}  // namespace

DecodingClock::DecodingClock(double firstPresentationTime, double frameDuration)
    : frameDuration_(frameDuration), start_(firstPresentationTime - kLeadFrames * frameDuration) {}

double DecodingClock::Next(const std::deque<MPEG2MuxerSampleInfo>& upcoming, bool complete) {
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
