/*
 * Builds and combines spans as 64-bit tick counts, throwing wherever a result would leave that
 * range.
 */
#include "foundation/time_span.h"

#include "foundation/exceptions.h"

namespace dazud {
namespace {

constexpr char16_t kTooBig[] = u"Resulting timespan is too big.";

}  // namespace

TimeSpan::TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds) {
    // `int64_t{days}` makes the whole sum 64-bit, and no `int32_t` arguments can overflow it or
    // the step to milliseconds; only the last multiplication needs the check. Parts may be
    // negative or oversized: 1 hour and 90 minutes give 9,000 seconds.
    const int64_t wholeSeconds = ((int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds;
    if (__builtin_mul_overflow(wholeSeconds * 1000 + milliseconds, kTicksPerMillisecond, &ticks_)) {
        throw ArgumentOutOfRangeException(u"The timespan is too big or too small.");
    }
}

TimeSpan TimeSpan::operator+(TimeSpan other) const {
    int64_t sum = 0;
    if (__builtin_add_overflow(ticks_, other.ticks_, &sum)) throw OverflowException(kTooBig);
    return TimeSpan(sum);
}

TimeSpan TimeSpan::operator-(TimeSpan other) const {
    int64_t difference = 0;
    if (__builtin_sub_overflow(ticks_, other.ticks_, &difference)) throw OverflowException(kTooBig);
    return TimeSpan(difference);
}

TimeSpan TimeSpan::operator-() const {
    // INT64_MIN has no positive counterpart in 64 bits.
    if (*this == minValue()) throw OverflowException(u"This TimeSpan value is MinValue and cannot be negated.");
    return TimeSpan(-ticks_);
}

}  // namespace dazud
