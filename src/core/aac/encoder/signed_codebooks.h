// AAC's spectrum codebooks in the form that is quickest to price and write: one word for each tuple of signed values.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/syntax/aac/codebooks.h"

namespace qre::aac::encoder {

/// The largest magnitude that an escape sequence can carry.
inline constexpr int kMaxQuantizedMagnitude = 8191;

struct SignedCodebook {
    std::vector<CodeWord> words;  ///< by `TupleIndex`; the sign bits are part of the word
    int dimension = 0;
    int largest = 0;
};

/// `codebook` is 1 to `kEscapeCodebook`.
const SignedCodebook& SignedCodebookOf(int codebook);

/// No value may be larger than `largest` in magnitude.
constexpr int TupleIndex(const int16_t* values, int dimension, int largest) {
    int index = 0;
    for (int i = 0; i < dimension; ++i) index = index * (2 * largest + 1) + values[i] + largest;
    return index;
}

/// The index in the escape codebook of any two values.
constexpr int EscapePairIndex(const int16_t* values) {
    const auto digit = [](int value) {
        return std::clamp(value, -kEscapeMagnitude, kEscapeMagnitude) + kEscapeMagnitude;
    };
    return digit(values[0]) * (2 * kEscapeMagnitude + 1) + digit(values[1]);
}

/// ISO/IEC 14496-3, 4.6.3.3: N ones, a zero, and the N + 4 bits below the leading one of `magnitude`, which is at least
/// `kEscapeMagnitude`.
constexpr CodeWord EscapeSequence(int magnitude) {
    const int valueBits = static_cast<int>(std::bit_width(static_cast<unsigned>(magnitude))) - 1;
    const int prefixBits = valueBits - 3;
    const uint32_t prefix = (1U << prefixBits) - 2;
    return {prefix << valueBits | (magnitude - (1U << valueBits)), static_cast<uint8_t>(prefixBits + valueBits)};
}

/// The word for a difference between scale factors of at most `kMaxScaleFactorDifference`.
inline CodeWord ScaleFactorWord(int difference) {
    return ScaleFactorCodebook()[difference + kMaxScaleFactorDifference];
}

}  // namespace qre::aac::encoder
