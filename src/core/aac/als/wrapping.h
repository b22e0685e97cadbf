// Two's complement arithmetic. A valid stream never overflows, and a damaged one must only give wrong samples.
#pragma once

#include <cstdint>

namespace qre::aac::als {

/// The result has the type of the first operand.
template <class Int>
constexpr Int Add(Int a, int64_t b) {
    return static_cast<Int>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

template <class Int>
constexpr Int Subtract(Int a, int64_t b) {
    return static_cast<Int>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

constexpr int64_t Multiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

constexpr int64_t DotProduct(const int32_t* a, const int32_t* b, int count) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum = Add(sum, Multiply(a[i], b[i]));
    return sum;
}

/// `value` / 2^`bits`, rounded to nearest with ties upwards.
constexpr int64_t RoundedShift(int64_t value, int bits) {
    return Add(value, int64_t{1} << (bits - 1)) >> bits;
}

}  // namespace qre::aac::als
