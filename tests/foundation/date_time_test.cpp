/*
 * Checks DateTime and TimeSpan against the C library, on chosen edge dates, at both ends of their
 * range and in a zone away from UTC. The first test walks the whole range; the others pin single
 * results. The last one changes the TZ variable of the whole process and unsets it when done.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "foundation/numeric.h"
#include "thrown.h"

namespace dazud {
namespace {

TEST(DateTime, AgreesWithTheCLibraryFromYear1To9999) {
    // Year 1 in POSIX seconds, so that step 0 of the loop must give tick 0.
    constexpr std::time_t kYear1 = -62'135'596'800;
    // The step is about 115.7 days and no whole number of minutes, so date and time of day both
    // vary over some 31,500 samples.
    for (std::time_t seconds = 0; seconds <= DateTime::kMaxTicks / TimeSpan::kTicksPerSecond; seconds += 9'999'991) {
        const std::time_t posix = kYear1 + seconds;
        std::tm expected{};
        gmtime_r(&posix, &expected);

        const DateTime time(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday, expected.tm_hour,
                            expected.tm_min, expected.tm_sec);
        ASSERT_EQ(time.ticks(), seconds * TimeSpan::kTicksPerSecond);
        ASSERT_EQ(std::tuple(time.year() - 1900, time.month() - 1, time.day(), time.dayOfYear() - 1, time.dayOfWeek()),
                  std::tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_yday, expected.tm_wday));
    }
}

TEST(DateTime, AddsMonthsAndFractions) {
    EXPECT_EQ(DateTime(2000, 1, 31, 5, 0, 0).addMonths(1), DateTime(2000, 2, 29, 5, 0, 0));
    EXPECT_EQ(DateTime(2000, 3, 31).addMonths(-4), DateTime(1999, 11, 30));
    EXPECT_EQ(DateTime(2000, 2, 29).addYears(1), DateTime(2001, 2, 28));
    EXPECT_EQ(DateTime(2000, 1, 1).addDays(0.5), DateTime(2000, 1, 1).addHours(12));
    // A tick is 0.0001 ms, so this adds half a tick, which must not become a whole one.
    EXPECT_EQ(DateTime(2000, 1, 1).addMilliseconds(0.00005), DateTime(2000, 1, 1));
    EXPECT_EQ((DateTime(2000, 3, 1) - DateTime(2000, 2, 28, 12, 0, 0)).totalDays(), 1.5);
    // -1.25 is exact in binary, so this is a true tie, and it goes away from zero.
    EXPECT_EQ(roundDecimals(-1.25, 1), -1.3);
}

TEST(DateTime, RefusesWhatItCannotHold) {
    using OutOfRange = ArgumentOutOfRangeException;
    EXPECT_THROW(DateTime(1900, 2, 29), OutOfRange);
    EXPECT_THROW(DateTime(2000, 1, 31, 24, 0, 0), OutOfRange);
    EXPECT_EQ(DateTime::minValue().addTicks(DateTime::kMaxTicks), DateTime::maxValue());
    EXPECT_THROW(DateTime::maxValue().addTicks(1), OutOfRange);
    EXPECT_THROW(DateTime::minValue().addMonths(-1), OutOfRange);
    EXPECT_THROW(DateTime::fromPosixTimeUtc(INT64_MAX), OutOfRange);
    EXPECT_THROW(DateTime(1969, 12, 31).toPosixTimeUtc(), OutOfRange);
    EXPECT_EQ(messageThrown<OutOfRange>([] { DateTime{-1}; }),
              "Value -1 is outside the valid range [0,3155378975999999999].\nParameter name: ticks");

    EXPECT_THROW(TimeSpan::maxValue() + TimeSpan(1), OverflowException);
    EXPECT_THROW(-TimeSpan::minValue(), OverflowException);
    EXPECT_THROW(TimeSpan(INT32_MAX, 0, 0, 0), OutOfRange);
    EXPECT_THROW(absolute(INT32_MIN), OverflowException);
}

TEST(DateTime, KeepsUtcAndLocalTimeApart) {
    // POSIX counts offsets westward, so -5:30 means 5:30 ahead of UTC.
    setenv("TZ", "IST-5:30", 1);
    const int64_t before = std::time(nullptr);
    const int64_t now = DateTime::now().toPosixTimeUtc();
    const int64_t nowByLocalTime = DateTime::localNow().toPosixTime();
    // The tolerance stays far below the zone's 19,800 seconds, so mixing up UTC and local time
    // would show.
    EXPECT_NEAR(now, before, 1800);
    EXPECT_NEAR(nowByLocalTime, before, 1800);
    EXPECT_EQ(DateTime::fromPosixTime(0), DateTime(1970, 1, 1, 5, 30, 0));
    EXPECT_EQ(DateTime::fromFileTime(0), DateTime(1601, 1, 1, 5, 30, 0));
    EXPECT_EQ(DateTime(1601, 1, 1, 5, 30, 1).toFileTime(), TimeSpan::kTicksPerSecond);
    unsetenv("TZ");
}

}  // namespace
}  // namespace dazud
