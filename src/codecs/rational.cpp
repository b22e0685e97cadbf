/*
 * Reduces fractions by their greatest common divisor and, where a term is still too large,
 * replaces them with a close fraction found by continued fractions. Doubles are first scaled to an
 * integer over a power of two, so frame rates, clamping and aspect ratios share the one reduction.
 * Zero denominators pass through as 0/0 or ±1/0.
 */
#include "codecs/rational.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace dazud::codecs {
namespace {

constexpr int32_t kLargestFrameRateTerm = 50000;

struct Fraction {
    uint64_t num;
    uint64_t den;
};

uint64_t magnitude(int64_t value) {
    // Negating after the conversion to unsigned keeps INT64_MIN defined.
    return value < 0 ? -static_cast<uint64_t>(value) : value;
}

/// The best approximation of `value`, which is in lowest terms and does not fit: the last convergent of its continued
/// fraction that fits, or the largest semiconvergent after it if that is nearer.
Fraction approximate(Fraction value, uint64_t max) {
    Fraction previous{0, 1};
    Fraction current{1, 0};
    const auto next = [&](uint64_t term) {
        return Fraction{term * current.num + previous.num, term * current.den + previous.den};
    };

    uint64_t term = value.num / value.den;
    // The last convergent is `value` itself, which does not fit, so the loop ends before a
    // remainder of 0 could become a divisor.
    while (next(term).num <= max && next(term).den <= max) {
        previous = std::exchange(current, next(term));
        value = {value.den, value.num % value.den};
        term = value.num / value.den;
    }

    // Cuts the term to the largest that fits: 355/113 with `max` 250 stops at 22/7 after 3/1, and
    // 16 becomes min(247 / 22, 249 / 7) = 11, giving 245/78.
    if (current.num != 0) term = (max - previous.num) / current.num;
    if (current.den != 0) term = std::min(term, (max - previous.den) / current.den);
    using Wide = unsigned __int128;
    // Compares the two errors without dividing; the products can exceed 64 bits. A tie keeps the
    // convergent.
    const bool nearer = Wide{value.den} * (2 * term * current.den + previous.den) > Wide{value.num} * current.den;
    return nearer ? next(term) : current;
}

}  // namespace

Rational reduceRational(int64_t num, int64_t den, int32_t max, bool* exact) {
    const uint64_t limit = std::max(max, 1);
    // At least 1, since the gcd of 0 and 0 is 0.
    const uint64_t divisor = std::max<uint64_t>(std::gcd(magnitude(num), magnitude(den)), 1);
    Fraction result{magnitude(num) / divisor, magnitude(den) / divisor};

    const bool fits = result.num <= limit && result.den <= limit;
    if (!fits) result = approximate(result, limit);
    if (exact) *exact = fits;

    const int32_t sign = (num < 0) != (den < 0) ? -1 : 1;
    return {sign * static_cast<int32_t>(result.num), static_cast<int32_t>(result.den)};
}

Rational doubleToRational(double value, int32_t max) {
    constexpr int kFractionBits = 61;
    if (std::isnan(value)) return {0, 0};
    const int exponent = std::max(std::ilogb(std::abs(value) + 1e-20), 0);
    if (exponent >= kFractionBits) return {value < 0 ? -1 : 1, 0};

    // The scaled value stays below 2^62, so `llround` cannot overflow: 25 has exponent 4 and
    // becomes 25 * 2^57 over 2^57.
    const int64_t den = int64_t{1} << (kFractionBits - exponent);
    return reduceRational(std::llround(value * static_cast<double>(den)), den, max);
}

Rational frameRateToRational(double framesPerSecond) {
    // Narrow enough that 24, which is 0.024 from 23.976, stays 24/1.
    const auto isNear = [&](double rate) { return std::abs(framesPerSecond - rate) < 0.01; };
    if (isNear(29.97)) return {30000, 1001};
    if (isNear(23.976)) return {24000, 1001};
    if (isNear(59.94)) return {60000, 1001};
    return doubleToRational(framesPerSecond, kLargestFrameRateTerm);
}

Rational clampRational(Rational value, int32_t max) {
    const bool positive = value.num > 0 && value.den > 0 && max > 0;
    return positive && std::max(value.num, value.den) > max ? reduceRational(value.num, value.den, max) : value;
}

Rational pixelAspectRatio(const VideoStreamInfo& info, int32_t max) {
    // Widened before multiplying. 16:9 shown from 720x576 gives 9216/6480, or 64/45.
    return reduceRational(int64_t{info.displayRatioWidth()} * info.frameHeight(),
                          int64_t{info.displayRatioHeight()} * info.frameWidth(), max);
}

void reduceDisplayRatio(VideoStreamInfo& info) {
    const Rational ratio = reduceRational(info.displayRatioWidth(), info.displayRatioHeight(), INT32_MAX);
    info.setDisplayRatioWidth(ratio.num);
    info.setDisplayRatioHeight(ratio.den);
}

}  // namespace dazud::codecs
