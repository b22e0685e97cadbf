/*
 * Checks the fraction helpers against tables of expected results and, for reduction, against a
 * search of all fractions within the bound. Frame rates and aspect ratios rest on the same
 * `Rational` type and are compared with exact numerators and denominators.
 */
#include "codecs/rational.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace dazud::codecs {
namespace {

TEST(Rational, ReducesSignsZerosAndTies) {
    struct Case {
        int64_t num, den;
        int32_t max;
        Rational expected;
        bool exact;
    };
    // 3/6 bounded by 1 lies midway between 0/1 and 1/1, and 0/1 is expected. A zero denominator
    // gives 1/0, or 0/0 under a zero numerator, and counts as exact.
    const Case cases[] = {
        {1920, 1080, 4096, {16, 9}, true},
        {3, 6, 1, {0, 1}, false},
        {-4, 6, 9, {-2, 3}, true},
        {4, -6, 9, {-2, 3}, true},
        {0, 5, 9, {0, 1}, true},
        {5, 0, 9, {1, 0}, true},
        {0, 0, 9, {0, 0}, true},
        {INT64_MIN, 1, 9, {-9, 1}, false},
        {INT64_MAX, INT64_MAX - 1, INT32_MAX, {1, 1}, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so that a call which leaves it unwritten
        // fails.
        bool exact = !c.exact;
        EXPECT_EQ(reduceRational(c.num, c.den, c.max, &exact), c.expected) << c.num << '/' << c.den;
        EXPECT_EQ(exact, c.exact);
    }
}

TEST(Rational, NoFractionWithinTheBoundIsNearer) {
    constexpr int kMax = 40;
    std::mt19937 random(1);
    for (int trial = 0; trial < 500; ++trial) {
        const int64_t num = 1 + random() % 100'000;
        const int64_t den = 1 + random() % 100'000;
        const auto distance = [&](Rational other) {
            return std::abs(rationalToDouble(other) - static_cast<double>(num) / den);
        };
        const Rational result = reduceRational(num, den, kMax);
        ASSERT_LE(std::max(result.num, result.den), kMax);
        for (int n = 0; n <= kMax; ++n) {
            // The bound leaves 41 * 40 candidates, few enough to try each; 1e-12 absorbs the
            // rounding of the divisions.
            for (int d = 1; d <= kMax; ++d) ASSERT_LE(distance(result), distance({n, d}) + 1e-12) << num << '/' << den;
        }
    }
}

TEST(Rational, ConvertsRates) {
    // 29.975 lies 0.005 from 30000/1001 and snaps to it; 29.99 lies 0.02 away and stays 2999/100.
    const std::pair<double, Rational> cases[] = {
        {25, {25, 1}},
        {12.5, {25, 2}},
        {29.975, {30000, 1001}},
        {29.99, {2999, 100}},
        {23.98, {24000, 1001}},
        {59.94, {60000, 1001}},
        {std::numbers::pi, {355, 113}},
        {0, {0, 1}},
        {1e300, {1, 0}},
        {INFINITY, {1, 0}},
        {NAN, {0, 0}},
    };
    for (const auto& [rate, expected] : cases) EXPECT_EQ(frameRateToRational(rate), expected) << rate;
}

TEST(Rational, DerivesAspectRatiosWithoutOverflow) {
    VideoStreamInfo info;
    info.setFrameWidth(720);
    info.setFrameHeight(576);
    info.setDisplayRatioWidth(400'000'000);
    info.setDisplayRatioHeight(300'000'000);
    // 4/3 * 576/720 = 16/15, where 400'000'000 * 576 would not fit 32 bits.
    EXPECT_EQ(pixelAspectRatio(info), (Rational{16, 15}));
    reduceDisplayRatio(info);
    EXPECT_EQ(std::pair(info.displayRatioWidth(), info.displayRatioHeight()), std::pair(4, 3));

    // Within the bound a fraction comes back unreduced.
    EXPECT_EQ(clampRational({200, 100}, 255), (Rational{200, 100}));
    EXPECT_EQ(clampRational({1000, 999}, 255), (Rational{1, 1}));
}

}  // namespace
}  // namespace dazud::codecs
