#include "foundation/date_time.h"

#include <algorithm>

#include "foundation/numeric.h"
#include "foundation/text.h"
#include "platform/time_zone.h"

namespace dazud {
namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, TimeSpan::kTicksPerSecond>>;

constexpr int64_t kFileTimeEpoch = 504'911'232'000'000'000;
constexpr int64_t kPosixEpoch = 621'355'968'000'000'000;
constexpr int32_t kLastYear = 9999;

bool within(int64_t value, int64_t lowest, int64_t highest) {
    return value >= lowest && value <= highest;
}

[[noreturn]] void throwUnrepresentable() {
    throw ArgumentOutOfRangeException(u"Parameters describe an unrepresentable DateTime.");
}

}  // namespace

DateTime::DateTime(int64_t ticks) : ticks_(ticks) {
    if (within(ticks, 0, kMaxTicks)) return;
    throw ArgumentOutOfRangeException(
        u"ticks", formatString(u"Value %d is outside the valid range [%d,%d].", {ticks, 0, kMaxTicks}));
}

DateTime::DateTime(int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
    if (kind > DateTimeKind::Local) throw ArgumentException(u"Invalid DateTimeKind value.", u"kind");
}

DateTime::DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   int32_t millisecond) {
    const bool validDate =
        within(year, 1, kLastYear) && within(month, 1, 12) && within(day, 1, daysInMonth(year, month));
    const bool validTime =
        within(hour, 0, 23) && within(minute, 0, 59) && within(second, 0, 59) && within(millisecond, 0, 999);
    if (!validDate || !validTime) throwUnrepresentable();

    const std::chrono::sys_days date = std::chrono::year(year) / month / day;
    ticks_ =
        kPosixEpoch + Ticks(date.time_since_epoch()).count() + TimeSpan(0, hour, minute, second, millisecond).ticks();
}

int32_t DateTime::daysInMonth(int32_t year, int32_t month) {
    constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!within(month, 1, 12)) throw ArgumentOutOfRangeException();
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

int32_t DateTime::year() const {
    return static_cast<int32_t>(calendarDate().year());
}

int32_t DateTime::month() const {
    return static_cast<int32_t>(static_cast<unsigned>(calendarDate().month()));
}

int32_t DateTime::day() const {
    return static_cast<int32_t>(static_cast<unsigned>(calendarDate().day()));
}

DateTime DateTime::addTicks(int64_t ticks) const {
    int64_t sum = 0;
    if (__builtin_add_overflow(ticks_, ticks, &sum) || !within(sum, 0, kMaxTicks)) throw ArgumentOutOfRangeException();
    return DateTime(sum);
}

DateTime DateTime::addMilliseconds(double milliseconds) const {
    const double ticks = milliseconds * TimeSpan::kTicksPerMillisecond;
    if (!(std::abs(ticks) < 0x1p63)) throw ArgumentOutOfRangeException();
    return addTicks(static_cast<int64_t>(ticks));
}

DateTime DateTime::addDays(double days) const {
    return addMilliseconds(roundDecimals(days * 86'400'000, 0));
}

DateTime DateTime::addMonths(int64_t months) const {
    const int64_t monthsSinceYearZero = int64_t{year()} * 12 + month() - 1;
    if (!within(months, 12 - monthsSinceYearZero, kLastYear * 12 + 11 - monthsSinceYearZero)) throwUnrepresentable();

    const auto newYear = static_cast<int32_t>((monthsSinceYearZero + months) / 12);
    const auto newMonth = static_cast<int32_t>((monthsSinceYearZero + months) % 12 + 1);
    return DateTime(newYear, newMonth, std::min(day(), daysInMonth(newYear, newMonth))) + timeOfDay();
}

DateTime DateTime::toLocalTime() const {
    return addTicks(Ticks(platform::UtcOffset()).count());
}

DateTime DateTime::toUniversalTime() const {
    return addTicks(-Ticks(platform::UtcOffset()).count());
}

DateTime DateTime::fromSystemTime(std::chrono::system_clock::time_point time) {
    return DateTime(kPosixEpoch + std::chrono::floor<Ticks>(time.time_since_epoch()).count());
}

DateTime DateTime::fromFileTimeUtc(int64_t fileTime) {
    if (fileTime < 0) throw ArgumentOutOfRangeException(u"fileTime", u"< 0");
    return DateTime(kFileTimeEpoch).addTicks(fileTime);
}

DateTime DateTime::fromPosixTimeUtc(int64_t seconds) {
    if (seconds < 0) throw ArgumentOutOfRangeException(u"posixTime", u"< 0");
    constexpr int64_t kMostSeconds = (INT64_MAX - kPosixEpoch) / TimeSpan::kTicksPerSecond;
    return DateTime(kPosixEpoch + std::min(seconds, kMostSeconds) * TimeSpan::kTicksPerSecond);
}

int64_t DateTime::toFileTimeUtc() const {
    if (ticks_ < kFileTimeEpoch) throw ArgumentOutOfRangeException(u"file time is not valid");
    return ticks_ - kFileTimeEpoch;
}

int64_t DateTime::toPosixTimeUtc() const {
    if (ticks_ < kPosixEpoch) throw ArgumentOutOfRangeException(u"Time is before POSIX epoch (Jan, 1 1970 00:00:00)");
    return (ticks_ - kPosixEpoch) / TimeSpan::kTicksPerSecond;
}

std::chrono::year_month_day DateTime::calendarDate() const {
    return std::chrono::sys_days(std::chrono::days(TimeSpan(ticks_).days() - TimeSpan(kPosixEpoch).days()));
}

}  // namespace dazud
