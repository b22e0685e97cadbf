#include "core/containers/mpeg2/mux/decoding_clock.h"

#include <algorithm>

namespace qre::mpeg2systems {
namespace {

constexpr int kLeadFrames = 3;
/// The least distance between two decoding times, in seconds.
constexpr double kSmallestStep = 0.001;

}  // namespace

DecodingClock::DecodingClock(double firstPresentationTime, double frameDuration)
    : frameDuration_(frameDuration), start_(firstPresentationTime - kLeadFrames * frameDuration) {}

double DecodingClock::Next(const std::deque<MPEG2MuxerSampleInfo>& upcoming) {
    double time = static_cast<double>(count_++) * frameDuration_ + start_;
    double margin = 0;
    for (const MPEG2MuxerSampleInfo& picture : upcoming) {
        if (picture.times.presentation >= 0) time = std::min(time, picture.times.presentation - margin);
        margin += kSmallestStep;
    }
    time = std::max(time, last_ + kSmallestStep);

    // Presentation times that jump back take the clock with them.
    const double presentation = upcoming.front().times.presentation;
    last_ = presentation >= 0 ? std::min(time, presentation) : time;
    return last_;
}

}  // namespace qre::mpeg2systems
