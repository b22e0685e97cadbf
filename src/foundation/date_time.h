// A point in time, in the proleptic Gregorian calendar from year 1 to year 9999.
#pragma once

#include <chrono>

#include "foundation/time_span.h"

namespace dazud {

/// A label only: no operation looks at it, and every result is `Unspecified`.
enum class DateTimeKind : uint32_t { Unspecified, Utc, Local };

/// Counts ticks of 100 nanoseconds from 0001-01-01. Leaving the range throws `ArgumentOutOfRangeException`.
class DateTime {
public:
    static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;

    /// The present, in UTC.
    DateTime() : DateTime(now(), DateTimeKind::Utc) {}
    explicit DateTime(int64_t ticks);
    DateTime(int64_t ticks, DateTimeKind kind);
    DateTime(DateTime other, DateTimeKind kind) : DateTime(other.ticks_, kind) {}
    DateTime(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0, int32_t second = 0,
             int32_t millisecond = 0);

    static DateTime minValue() { return DateTime(0); }
    static DateTime maxValue() { return DateTime(kMaxTicks); }
    /// In UTC, so `toPosixTimeUtc` is the conversion that suits it.
    static DateTime now() { return fromSystemTime(std::chrono::system_clock::now()); }
    static DateTime localNow() { return now().toLocalTime(); }
    static DateTime today() { return localNow().date(); }

    static bool isLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
    static int32_t daysInMonth(int32_t year, int32_t month);

    int64_t ticks() const { return ticks_; }
    DateTimeKind kind() const { return kind_; }
    int32_t year() const;
    int32_t month() const;
    int32_t day() const;
    /// From 1.
    int32_t dayOfYear() const { return (*this - DateTime(year(), 1, 1)).days() + 1; }
    /// 0 is Sunday.
    int32_t dayOfWeek() const { return (TimeSpan(ticks_).days() + 1) % 7; }
    DateTime date() const { return *this - timeOfDay(); }
    TimeSpan timeOfDay() const { return TimeSpan(ticks_ % TimeSpan::kTicksPerDay); }

    DateTime addTicks(int64_t ticks) const;
    DateTime add(TimeSpan span) const { return addTicks(span.ticks()); }
    DateTime addMilliseconds(double milliseconds) const;
    DateTime addSeconds(double seconds) const { return addMilliseconds(seconds * 1000); }
    DateTime addMinutes(double minutes) const { return addMilliseconds(minutes * 60'000); }
    DateTime addHours(double hours) const { return addMilliseconds(hours * 3'600'000); }
    /// Rounded to milliseconds.
    DateTime addDays(double days) const;
    /// A day that the new month lacks becomes its last.
    DateTime addMonths(int64_t months) const;
    DateTime addYears(int32_t years) const { return addMonths(int64_t{years} * 12); }

    DateTime operator+(TimeSpan span) const { return minValue().add(TimeSpan(ticks_) + span); }
    DateTime operator-(TimeSpan span) const { return minValue().add(TimeSpan(ticks_) - span); }
    TimeSpan operator-(DateTime other) const { return TimeSpan(ticks_) - TimeSpan(other.ticks_); }
    bool operator==(const DateTime& other) const { return ticks_ == other.ticks_; }
    auto operator<=>(const DateTime& other) const { return ticks_ <=> other.ticks_; }

    /// Both apply the offset that the time zone has now, whatever the date.
    DateTime toLocalTime() const;
    DateTime toUniversalTime() const;

    /// File times count ticks from 1601 and POSIX times seconds from 1970, both in UTC. The functions without "Utc" in
    /// their name give or take a `DateTime` in local time.
    static DateTime fromSystemTime(std::chrono::system_clock::time_point time);
    static DateTime fromFileTimeUtc(int64_t fileTime);
    static DateTime fromPosixTimeUtc(int64_t seconds);
    static DateTime fromFileTime(int64_t fileTime) { return fromFileTimeUtc(fileTime).toLocalTime(); }
    static DateTime fromPosixTime(int64_t seconds) { return fromPosixTimeUtc(seconds).toLocalTime(); }
    int64_t toFileTimeUtc() const;
    int64_t toPosixTimeUtc() const;
    int64_t toFileTime() const { return toUniversalTime().toFileTimeUtc(); }
    int64_t toPosixTime() const { return toUniversalTime().toPosixTimeUtc(); }

private:
    std::chrono::year_month_day calendarDate() const;

    int64_t ticks_;
    DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace dazud
