#include "core/containers/mpeg2/demux/time_line.h"

#include <algorithm>
#include <cmath>

#include "core/containers/mpeg2/systems_syntax.h"
#include "platform/media_clock.h"

namespace qre {
namespace {

constexpr uint64_t kWalkSteps = 10;
// The first window at the end of the file in which the last reading is sought.
constexpr uint64_t kProgramWindow = 10'000;
constexpr uint64_t kTransportWindow = 100'000;

// Byte rates that differ by this factor, or a first one that is this low, point to a jump.
constexpr double kSuspiciousRatio = 100;
constexpr double kSuspiciousRate = 1000;
constexpr double kAssumedRate = 500'000;
/// Bisection ends at an interval of this many seconds, which is then read through.
constexpr double kScanInterval = 2.0;

constexpr int kSeekProbes = 5;
constexpr double kSeekTolerance = 0.6;

}  // namespace

std::optional<TimeLine> TimeLine::MeasureTimeRange(StreamParser& parser) {
    if (parser.GetSize() < kWalkSteps) return std::nullopt;

    TimeLine line(parser);
    const auto first = line.Probe(0);
    const auto last = first ? line.FindLastTimeStamp() : std::nullopt;
    if (!last) return std::nullopt;

    line.first_ = *first;
    line.last_ = line.Walk(last->position);
    return line.Duration() > 0 ? std::optional(line) : std::nullopt;
}

double TimeLine::RateBetween(const TimeStamp& from, const TimeStamp& to) {
    const double bytes = static_cast<double>(to.position) - static_cast<double>(from.position);
    return to.time != from.time ? bytes / (to.time - from.time) : HUGE_VAL;
}

std::optional<TimeStamp> TimeLine::Next(uint64_t limit) {
    TimeStamp stamp;
    if (parser_->GetTimeStamp(stamp, limit) != Status::Ok) return std::nullopt;

    for (const CheckPoint& point : checkPoints_) {
        if (point.position <= stamp.position) stamp.time -= point.shift;
    }
    // ISO/IEC 13818-1, 2.4.3.7: the clock counts modulo 2^33. Across a wrap the line runs on by the clock's own
    // steps, so that the readings after it keep their distance from those before.
    if (lastTime_) {
        const double unwrapped = mpeg2systems::UnwrapClock(stamp.time, *lastTime_);
        if (unwrapped != stamp.time) {
            checkPoints_.push_back({stamp.time - unwrapped, stamp.position});
            stamp.time = unwrapped;
        }
    }
    if (lastTime_ && platform::ClockStartedAgain(stamp.time - *lastTime_)) {
        checkPoints_.push_back({stamp.time - *lastTime_, stamp.position});
        stamp.time = *lastTime_;
    }
    lastTime_ = stamp.time;
    return stamp;
}

std::optional<TimeStamp> TimeLine::Probe(uint64_t position, uint64_t limit) {
    lastTime_.reset();
    return parser_->SetPosition(position) == Status::Ok ? Next(limit) : std::nullopt;
}

std::optional<TimeStamp> TimeLine::FindLastTimeStamp() {
    // A clock that jumps more often than this is noise, and every jump slows each later reading.
    constexpr size_t kMaxCheckPoints = 1000;
    const SystemStreamType type = parser_->GetSystemStreamType();
    const bool hasPacks = type == SystemStreamType::Mpeg1System || type == SystemStreamType::Mpeg2Program;
    uint64_t window = hasPacks ? kProgramWindow : kTransportWindow;

    std::optional<TimeStamp> last;
    // From the end of the data, before the zeros that may follow it.
    for (uint64_t end = parser_->GetDataExtent().end; end > 0 && !last; window *= 2) {
        const uint64_t start = end - std::min(window, end);
        for (auto stamp = Probe(start, end); stamp && checkPoints_.size() < kMaxCheckPoints; stamp = Next(end)) {
            last = stamp;
        }
        end = start;
    }
    return last;
}

TimeStamp TimeLine::Walk(uint64_t end) {
    const uint64_t step = parser_->GetDataExtent().end / kWalkSteps;
    TimeStamp previous = first_;
    double previousRate = -1.0;
    while (previous.position < end) {
        auto stamp = Probe(std::min(previous.position + step, end));
        if (!stamp) break;

        const double rate = RateBetween(previous, *stamp);
        const bool suspicious = stamp->time < previous.time || (rate > 0 && previousRate / rate > kSuspiciousRatio) ||
                                (previousRate < 0 && rate < kSuspiciousRate);
        if (const auto jump = suspicious ? FindDiscontinuity(previous, *stamp) : std::nullopt) stamp = jump;
        if (stamp->position <= previous.position) break;

        previousRate = RateBetween(previous, *stamp);
        previous = *stamp;
    }
    return previous;
}

std::optional<TimeStamp> TimeLine::FindDiscontinuity(TimeStamp low, TimeStamp high) {
    double rate = 0;
    do {
        const auto middle = Probe((low.position + high.position) / 2);
        if (!middle) return std::nullopt;
        if (middle->position <= low.position || middle->position >= high.position) break;

        const double before = RateBetween(low, *middle);
        const double after = RateBetween(*middle, high);
        if (before < 0 || (after >= 0 && after / before > kSuspiciousRatio)) {
            high = *middle;
            rate = after;
        } else if (after < 0 || before / after > kSuspiciousRatio) {
            low = *middle;
            rate = before;
        } else if (rate == 0) {
            return std::nullopt;
        } else {
            break;
        }
        if (rate <= 0) rate = kAssumedRate;
    } while (static_cast<double>(high.position - low.position) / rate >= kScanInterval);

    const size_t known = checkPoints_.size();
    for (auto stamp = Probe(low.position); stamp; stamp = Next()) {
        if (checkPoints_.size() > known) return stamp;
        if (stamp->position >= high.position) break;
    }
    return std::nullopt;
}

double TimeLine::ShiftAt(uint64_t position) const {
    double shift = 0;
    for (const CheckPoint& point : checkPoints_) {
        if (point.position <= position) shift -= point.shift;
    }
    return shift;
}

std::optional<double> TimeLine::ReadingAt(uint64_t position) {
    // ISO/IEC 13818-1, 2.7.2 and 2.7.1: a clock reference comes at least every 0.1 s (program streams every 0.7 s),
    // which this holds at any rate that either form carries.
    constexpr uint64_t kReadingWindow = uint64_t{8} << 20;
    const auto stamp = Probe(position, position + kReadingWindow);
    if (!stamp) return std::nullopt;
    return stamp->time - ShiftAt(position);
}

Status TimeLine::FindPosition(double seconds, uint64_t& position) {
    const double target = std::clamp(first_.time + seconds, first_.time, last_.time);
    TimeStamp low = first_;
    TimeStamp high = last_;
    for (int probe = 0; probe < kSeekProbes; ++probe) {
        const double fraction = (target - low.time) / (high.time - low.time);
        const auto offset = static_cast<uint64_t>(static_cast<double>(high.position - low.position) * fraction);
        const auto stamp = Probe(low.position + offset);
        if (!stamp) return Status::Failed;

        position = stamp->position;
        if (position <= low.position || position >= high.position) break;
        if (std::abs(target - stamp->time) < kSeekTolerance) break;
        (target > stamp->time ? low : high) = *stamp;
    }
    return Status::Ok;
}

}  // namespace qre
