// Maps times to positions in a stream without an index, from the clock readings in it.
#pragma once

#include <optional>
#include <vector>

#include "core/containers/mpeg2/parsers/stream_parser.h"

namespace qre {

/// Jumps of the clock are folded away, so that the line runs on without gaps. The frames keep their own times.
class TimeLine {
public:
    /// Measures the stream of `parser`, which is borrowed, and leaves the parser anywhere. Nothing if the size is
    /// unknown or the clock does not advance.
    static std::optional<TimeLine> MeasureTimeRange(StreamParser& parser);

    /// In seconds.
    double Duration() const { return last_.time - first_.time; }
    /// The first reading of the clock, in seconds.
    double Start() const { return first_.time; }
    /// In bytes a second.
    double ByteRate() const { return RateBetween(first_, last_); }

    /// What the jumps folded away before `position` add to the clock readings after it, in seconds.
    double ShiftAt(uint64_t position) const;
    /// The first reading of the clock at or after `position`, with the jumps and wraps before `position` left in, as
    /// `ShiftAt` counts them; it moves the parser. Nothing where no reading follows within a few MiB.
    std::optional<double> ReadingAt(uint64_t position);
    /// Finds a packet whose clock is within 0.6 s of `seconds` after the first, or the best of five tries.
    Status FindPosition(double seconds, uint64_t& position);

private:
    /// Every reading from `position` on is lowered by `shift`.
    struct CheckPoint {
        double shift = 0;
        uint64_t position = 0;
    };

    explicit TimeLine(StreamParser& parser) : parser_(&parser) {}

    static double RateBetween(const TimeStamp& from, const TimeStamp& to);
    /// The next reading before `limit`; a jump since the one before makes a check point.
    std::optional<TimeStamp> Next(uint64_t limit = StreamParser::kNoLimit);
    /// The first reading at or after `position`.
    std::optional<TimeStamp> Probe(uint64_t position, uint64_t limit = StreamParser::kNoLimit);
    std::optional<TimeStamp> FindLastTimeStamp();
    /// Looks for jumps in ten steps up to `end`, and returns the last reading.
    TimeStamp Walk(uint64_t end);
    /// The first reading after a jump between the two, if there is one.
    std::optional<TimeStamp> FindDiscontinuity(TimeStamp low, TimeStamp high);

    StreamParser* parser_;
    std::vector<CheckPoint> checkPoints_;
    std::optional<double> lastTime_;
    TimeStamp first_;
    TimeStamp last_;
};

}  // namespace qre
