// Saturating 16- and 32-bit arithmetic in the manner of the ITU-T basic operators.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace dazud::codecs::speech {

constexpr int16_t saturate16(int64_t x) {
    return static_cast<int16_t>(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX));
}

constexpr int32_t saturate32(int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

/// Saturates downwards only; what is too large wraps.
constexpr int32_t clampLow32(int64_t x) {
    return static_cast<int32_t>(std::max<int64_t>(x, INT32_MIN));
}

constexpr int16_t addSat16(int32_t a, int32_t b) {
    return saturate16(int64_t{a} + b);
}

constexpr int32_t addSat32(int64_t a, int64_t b) {
    return saturate32(a + b);
}

constexpr int32_t subSat32(int64_t a, int64_t b) {
    return saturate32(a - b);
}

constexpr int16_t shiftLeftSat16(int16_t x, int n) {
    return saturate16(int64_t{x} << (n % 32));
}

constexpr int32_t shiftLeftSat32(int32_t x, int n) {
    return saturate32(int64_t{x} << (n % 32));
}

constexpr int32_t shiftLeft14Sat(int32_t x) {
    return shiftLeftSat32(x, 14);
}

constexpr int32_t shiftRightRound(int64_t x, int n) {
    return static_cast<int32_t>((x + (int64_t{1} << (n - 1))) >> n);
}

/// The product of two Q15 values, rounded down and not saturated.
constexpr int32_t multQ15(int32_t a, int32_t b) {
    return (a * b) >> 15;
}

/// Twice the product of two values of a 16-bit high and a 15-bit low part, without the product of the low parts.
constexpr int32_t multDouble32(int32_t x, int32_t y) {
    const auto highX = static_cast<int16_t>(x >> 15);
    const auto highY = static_cast<int16_t>(y >> 15);
    return (highX * highY + multQ15(highX, y & 0x7FFF) + multQ15(x & 0x7FFF, highY)) << 1;
}

constexpr int16_t absSat16(int16_t x) {
    return saturate16(x < 0 ? -int32_t{x} : x);
}

/// How many left shifts bring `x` between 2^14 and 2^15; 15 for 0.
constexpr int norm16(uint16_t x) {
    return std::countl_zero(x) - 1;
}

constexpr int normSigned16(int16_t x) {
    return x == 0 ? 0 : norm16(static_cast<uint16_t>(x < 0 ? ~x : x));
}

/// How many left shifts bring a positive `x` to 2^30 or above; 0 for 0.
constexpr int norm32(int32_t x) {
    return x == 0 ? 0 : std::countl_zero(static_cast<uint32_t>(x)) - 1;
}

/// Shifts `x` left as far as it goes without overflow, and returns by how much; 0 stays 0.
constexpr int normalise32(int32_t& x) {
    const int shifts = x == -1 ? 31 : norm32(x < 0 ? ~x : x);
    x <<= shifts;
    return shifts;
}

/// The linear congruential generator of ITU-T G.729, 4.4.4.
constexpr int16_t randomNext(int16_t& seed) {
    seed = static_cast<int16_t>(seed * 31821 + 13849);
    return seed;
}

struct Log2 {
    int exponent = 0;
    int fraction = 0;  ///< Q15
};

/// The base-2 logarithm, interpolated in the table of ITU-T G.729; 0 for an `x` below 1.
constexpr Log2 log2Fixed(int32_t x) {
    constexpr std::array<int32_t, 33> kTable = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549,
                                                11716, 12855, 13967, 15054, 16117, 17156, 18172, 19167, 20142,
                                                21097, 22033, 22951, 23852, 24735, 25603, 26455, 27291, 28113,
                                                28922, 29716, 30497, 31266, 32023, 32767};
    if (x < 1) return {};
    const int exponent = 30 - normalise32(x);
    const auto row = static_cast<size_t>((x >> 25) - 32);
    return {exponent, kTable[row] + multQ15(kTable[row + 1] - kTable[row], (x >> 10) & 0x7FFF)};
}

/// The largest even number below 2^15 whose square is at most `x`.
constexpr int32_t sqrtFixed(int32_t x) {
    int32_t root = 0;
    for (int32_t bit = 1 << 14; bit >= 2; bit >>= 1) {
        if ((root + bit) * (root + bit) <= x) root += bit;
    }
    return root;
}

}  // namespace dazud::codecs::speech
