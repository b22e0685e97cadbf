// Loads and stores of short rows of 8-bit samples, one row in each half of a vector. Only for files built for AVX2.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace primitives {

/// The first `kCount` (2, 4, 8 or 16) bytes at `row`.
template <int kCount>
static inline __m128i LoadRow(const void* row) {
    if constexpr (kCount == 2) return _mm_loadu_si16(row);
    if constexpr (kCount == 4) return _mm_loadu_si32(row);
    if constexpr (kCount == 8) return _mm_loadl_epi64(static_cast<const __m128i*>(row));
    if constexpr (kCount == 16) return _mm_loadu_si128(static_cast<const __m128i*>(row));
}

template <int kCount>
static inline void StoreRow(void* row, __m128i bytes) {
    if constexpr (kCount == 2) _mm_storeu_si16(row, bytes);
    if constexpr (kCount == 4) _mm_storeu_si32(row, bytes);
    if constexpr (kCount == 8) _mm_storel_epi64(static_cast<__m128i*>(row), bytes);
    if constexpr (kCount == 16) _mm_storeu_si128(static_cast<__m128i*>(row), bytes);
}

template <int kCount>
static inline __m256i LoadRows(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow<kCount>(low)), LoadRow<kCount>(high), 1);
}

template <int kCount>
static inline void StoreRows(void* low, void* high, __m256i bytes) {
    StoreRow<kCount>(low, _mm256_castsi256_si128(bytes));
    StoreRow<kCount>(high, _mm256_extracti128_si256(bytes, 1));
}

/// Two rows in each half, from its bytes 0 and 8, to `low` or `high` and the row below.
template <int kCount>
static inline void StoreRowPairs(uint8_t* low, uint8_t* high, ptrdiff_t stride, __m256i bytes) {
    // The second row of each pair leaves from the upper 8 bytes of the half in a single store.
    const auto storePair = [stride](uint8_t* first, __m128i half) {
        StoreRow<kCount>(first, half);
        if constexpr (kCount == 8) {
            _mm_storeh_pi(reinterpret_cast<__m64*>(first + stride), _mm_castsi128_ps(half));
        } else if constexpr (kCount == 4) {
            const int32_t row = _mm_extract_epi32(half, 2);
            __builtin_memcpy(first + stride, &row, 4);
        } else {
            const int16_t row = static_cast<int16_t>(_mm_extract_epi16(half, 4));
            __builtin_memcpy(first + stride, &row, 2);
        }
    };
    storePair(low, _mm256_castsi256_si128(bytes));
    storePair(high, _mm256_extracti128_si256(bytes, 1));
}

/// The four 32-bit pieces of `bytes` to four rows.
static inline void StoreFourRows(uint8_t* first, ptrdiff_t stride, __m128i bytes) {
    // Each extraction is a single store.
    const int32_t rows[] = {_mm_cvtsi128_si32(bytes), _mm_extract_epi32(bytes, 1), _mm_extract_epi32(bytes, 2),
                            _mm_extract_epi32(bytes, 3)};
    for (int y = 0; y < 4; ++y) __builtin_memcpy(first + y * stride, &rows[y], 4);
}

/// The first eight bytes of each half as 16-bit values.
static inline __m256i WidenLow(__m256i bytes) {
    return _mm256_unpacklo_epi8(bytes, _mm256_setzero_si256());
}

static inline __m256i WidenHigh(__m256i bytes) {
    return _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256());
}

/// (value + 2^(shift - 1)) >> shift without overflow, for a shift of 1 or more.
static inline __m256i RoundingShift(__m256i words, int shift) {
    return _mm256_mulhrs_epi16(words, _mm256_set1_epi16(static_cast<int16_t>(1 << (15 - shift))));
}

/// The factors by which `_mm256_maddubs_epi16` multiplies the even and the odd bytes.
static inline __m256i FactorPair(int even, int odd) {
    return _mm256_set1_epi16(static_cast<int16_t>((even & 0xFF) | odd * 256));
}

/// The same for the 16-bit values of `_mm256_madd_epi16`.
static inline __m256i WordPair(int even, int odd) {
    return _mm256_set1_epi32((even & 0xFFFF) | odd * 65536);
}

namespace {

/// Sixteen 16-bit values that wrap around, for writing formulas as the standard does.
struct Words {
    __m256i v;

    Words() = default;
    Words(__m256i value) : v(value) {}
    Words(int value) : v(_mm256_set1_epi16(static_cast<int16_t>(value))) {}
    operator __m256i() const { return v; }

    Words operator+(Words other) const { return _mm256_add_epi16(v, other.v); }
    Words operator+(__m256i other) const { return *this + Words(other); }  // or clang considers the built-in one too
    Words operator-(Words other) const { return _mm256_sub_epi16(v, other.v); }
    Words operator&(Words other) const { return _mm256_and_si256(v, other.v); }
    Words operator>>(int count) const { return _mm256_srai_epi16(v, count); }
    Words operator<<(int count) const { return _mm256_slli_epi16(v, count); }
};

}  // namespace
}  // namespace primitives
