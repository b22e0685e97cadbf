#include "core/containers/mpeg2/demux/source_clock.h"

#include <algorithm>
#include <cmath>

#include "core/containers/mpeg2/systems_syntax.h"

namespace qre {
namespace {

/// What a track's next time is taken to be after a jump, when its own steps do not tell.
constexpr double kDefaultStep = 0.04;

}  // namespace

double SourceClock::Unwrap(double time, double near) const {
    if (!(near >= 0)) return time;
    return mpeg2systems::UnwrapClock(time, near);
}

bool SourceClock::Leaps(double last, double time) {
    return platform::ClockStartedAgain(time - last);
}

// A track that pauses, as sound that is silent for a while without being sent, goes on where the other tracks are; a
// recorder that starts again moves all of them. Only tracks that are still running count: one that ended long before
// the latest reading says nothing about the clock.
bool SourceClock::FollowsAnotherTrack(int track, double time) const {
    double latest = kUnknownTime;
    for (const TrackTimes& other : tracks_) {
        if (other.continuous) latest = std::max(latest, other.last);
    }
    for (size_t index = 0; index < tracks_.size(); ++index) {
        const TrackTimes& other = tracks_[index];
        const bool running = other.continuous && other.last >= 0 && other.last >= latest - platform::kLongestClockGap;
        if (static_cast<int>(index) == track || !running) continue;
        if (!Leaps(other.last, time)) return true;
    }
    return false;
}

FrameTimes SourceClock::Map(int track, FrameTimes times, bool continuous) {
    if (!times.Known() || track < 0) return times;
    // Each packet of a transport stream carries the times of the PES packet that it belongs to. Times mapped again
    // with none between map as they did, and leave the clock where it was: the reading is the last, and as far from
    // the track's last time as that is from itself.
    const auto same = [&](const Mapping& last) {
        return last.track == track && last.continuous == continuous && last.times.start == times.start &&
               last.times.end == times.end;
    };
    if (last_ && same(*last_)) return last_->mapped;

    const double presentation = Unwrap(times.start, reference_);
    const double decoding = times.end >= 0 ? Unwrap(times.end, presentation) : kUnknownTime;
    const double reading = decoding >= 0 ? decoding : presentation;
    reference_ = reading;

    if (static_cast<size_t>(track) >= tracks_.size()) tracks_.resize(track + 1);
    TrackTimes& own = tracks_[track];
    double time = reading + shift_;
    if (continuous && own.last >= 0 && Leaps(own.last, time) && !FollowsAnotherTrack(track, time)) {
        const double step = own.step > 0 ? own.step : kDefaultStep;
        shift_ += own.last + step - time;
        time = own.last + step;
    }
    if (own.last >= 0 && time > own.last && time - own.last < platform::kLongestClockStepBack)
        own.step = time - own.last;
    own.last = time;
    own.continuous = continuous;
    const FrameTimes mapped{presentation + shift_, decoding >= 0 ? decoding + shift_ : kUnknownTime};
    last_ = Mapping{track, times, continuous, mapped};
    return mapped;
}

void SourceClock::Restart(std::optional<double> shift, double reading) {
    tracks_.clear();
    last_.reset();
    if (!shift) return;
    reference_ = reading;
    shift_ = *shift;
}

}  // namespace qre
