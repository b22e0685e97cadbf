// One rising time line for the time stamps of a program or transport stream, whose 33-bit clock wraps and may start
// again.
#pragma once

#include <optional>
#include <vector>

#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "platform/media_clock.h"

namespace qre {

/// Unwraps the 90 kHz clock of the PES headers, and where the times of every running track fall back or leap ahead
/// together, as when a recorder starts again or files are joined, lets every track go on from where it was. A leap of
/// one track that the others do not make is that track's own pause, and is kept, as are gaps in all of them that
/// `platform::ClockStartedAgain` takes for gaps, as a damaged recording has.
class SourceClock {
public:
    /// The times of a chunk of `track`, in the order of the source. Only a track that runs without pauses, as sound
    /// and pictures do, is watched for jumps; others, such as subtitles, may be silent for long.
    FrameTimes Map(int track, FrameTimes times, bool continuous = true);
    /// After a seek: the tracks start again, and the readings from here on are moved by `shift` seconds, the jumps
    /// and wraps of the clock before here. Without it they are moved as the readings before the seek were. A known
    /// `reading` of the clock near here, on the line of the readings before `shift`, tells on which side of a wrap
    /// the first time stamps lie.
    void Restart(std::optional<double> shift, double reading = kUnknownTime);

private:
    struct TrackTimes {
        double last = kUnknownTime;  // On the time line, in decoding order.
        double step = 0;             // From the time before it.
        bool continuous = true;
    };

    /// Whether `time` falls back or leaps ahead from a track's `last`.
    static bool Leaps(double last, double time);
    /// Whether `time` carries on from where another running track is.
    bool FollowsAnotherTrack(int track, double time) const;
    /// The reading of the clock nearest to the last, which `time` shows modulo the clock's range.
    double Unwrap(double time, double near) const;

    /// The last times mapped, and what they became.
    struct Mapping {
        int track = -1;
        FrameTimes times;
        bool continuous = true;
        FrameTimes mapped;
    };

    std::vector<TrackTimes> tracks_;
    double reference_ = kUnknownTime;  // The last reading, unwrapped.
    double shift_ = 0;                 // From readings to the time line.
    std::optional<Mapping> last_;
};

}  // namespace qre
