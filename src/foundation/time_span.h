// A signed length of time.
#pragma once

#include <compare>
#include <cstdint>

namespace dazud {

/// Counts ticks of 100 nanoseconds. Arithmetic that leaves the 64-bit range throws.
class TimeSpan {
public:
    // One millisecond is 1,000,000 nanoseconds, which is 10,000 ticks of 100; the units below
    // build on this one.
    static constexpr int64_t kTicksPerMillisecond = 10'000;
    static constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
    static constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
    static constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
    static constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;

    // Explicit, so that a bare number does not turn into a span unnoticed.
    constexpr explicit TimeSpan(int64_t ticks = 0) : ticks_(ticks) {}
    // Three numbers start at hours, four or five at days.
    TimeSpan(int32_t hours, int32_t minutes, int32_t seconds) : TimeSpan(0, hours, minutes, seconds) {}
    TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds = 0);

    static constexpr TimeSpan minValue() { return TimeSpan(INT64_MIN); }
    static constexpr TimeSpan maxValue() { return TimeSpan(INT64_MAX); }

    constexpr int64_t ticks() const { return ticks_; }
    /// Whole days, rounded toward zero.
    int32_t days() const { return static_cast<int32_t>(ticks_ / kTicksPerDay); }
    // Unlike `days`, keeps the fraction: 36 hours give 1.5 here and 1 there, and -36 hours give
    // -1.5 and -1.
    double totalDays() const { return inUnitsOf(kTicksPerDay); }
    double totalHours() const { return inUnitsOf(kTicksPerHour); }
    double totalMinutes() const { return inUnitsOf(kTicksPerMinute); }
    double totalSeconds() const { return inUnitsOf(kTicksPerSecond); }
    double totalMilliseconds() const { return inUnitsOf(kTicksPerMillisecond); }

    TimeSpan operator+(TimeSpan other) const;
    TimeSpan operator-(TimeSpan other) const;
    TimeSpan operator-() const;
    // Compares `ticks_`, the only field, and brings `==` with it.
    auto operator<=>(const TimeSpan&) const = default;

private:
    // Both are made floating-point before the division to keep the fraction; tick counts beyond
    // 2^53 may be rounded.
    double inUnitsOf(int64_t ticks) const { return static_cast<double>(ticks_) / static_cast<double>(ticks); }

    int64_t ticks_;
};

}  // namespace dazud
