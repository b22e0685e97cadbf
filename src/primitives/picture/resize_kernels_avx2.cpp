/*
 * Runs both resize passes with AVX2, 32 columns or 8 outputs at a time. The column pass adds up
 * the source rows in pairs and covers the end of the row with an overlapping step, while the row
 * pass hands its last outputs to the plain kernel. Much of the shuffling follows from AVX2
 * unpacking and packing within 128-bit lanes, not across them.
 */
#include <immintrin.h>

#include "primitives/picture/resize_kernels.h"

namespace primitives::picture {
namespace {

constexpr int kColumnStep = 32;

void FilterColumnStep(const uint8_t* top, ptrdiff_t stride, const int16_t* taps, int tapCount, int16_t* row) {
    constexpr int kShift = kTapBits - kRowFractionBits;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rounding = _mm256_set1_epi32(1 << (kShift - 1));
    __m256i sums[4] = {rounding, rounding, rounding, rounding};
    const auto load = [&](int tap) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + tap * stride)); };
    // Interleaving two rows puts the two samples of a column side by side, so that one
    // multiply-add weighs both. In their low lanes `sums` 0 to 3 hold columns 0-3, 4-7, 8-11 and
    // 12-15; the high lanes hold the columns 16 further on.
    const auto addTwoRows = [&](__m256i upper, __m256i lower, __m256i weights) {
        const __m256i halves[2] = {_mm256_unpacklo_epi8(upper, lower), _mm256_unpackhi_epi8(upper, lower)};
        for (int i = 0; i < 2; ++i) {
            sums[2 * i] =
                _mm256_add_epi32(sums[2 * i], _mm256_madd_epi16(_mm256_unpacklo_epi8(halves[i], zero), weights));
            sums[2 * i + 1] =
                _mm256_add_epi32(sums[2 * i + 1], _mm256_madd_epi16(_mm256_unpackhi_epi8(halves[i], zero), weights));
        }
    };

    int tap = 0;
    // Two neighbouring taps are loaded as one 32-bit value and repeated, in the same order as the
    // sample pairs.
    for (; tap + 2 <= tapCount; tap += 2)
        addTwoRows(load(tap), load(tap + 1), _mm256_broadcastd_epi32(_mm_loadu_si32(taps + tap)));
    // An odd last tap is paired with zeros, so that no row beyond the last is read.
    if (tap < tapCount) addTwoRows(load(tap), zero, _mm256_set1_epi16(taps[tap]));

    const __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(sums[0], kShift), _mm256_srai_epi32(sums[1], kShift));
    const __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(sums[2], kShift), _mm256_srai_epi32(sums[3], kShift));
    // `low` holds columns 0-7 and 16-23, `high` 8-15 and 24-31; the permutations put them in
    // order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16), _mm256_permute2x128_si256(low, high, 0x31));
}

void FilterColumns(const uint8_t* top, ptrdiff_t stride, const int16_t* taps, int tapCount, int16_t* row, int count) {
    if (count < kColumnStep) return kPlainResizeKernels.filterColumns(top, stride, taps, tapCount, row, count);
    // With 40 columns the steps start at 0 and 8. Columns 8 to 31 are then written twice, with the
    // same values.
    const int last = count - kColumnStep;  // The last step overlaps the one before.
    for (int x = 0; x < last; x += kColumnStep) FilterColumnStep(top + x, stride, taps, tapCount, row + x);
    FilterColumnStep(top + last, stride, taps, tapCount, row + last);
}

__m256i LoadTwo(const int16_t* low, const int16_t* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

// `kTapCount` is 0 where the count is not known at compile time.
template <int kTapCount>
void FilterRowWith(const int16_t* row, const int* starts, const int16_t* taps, int tapCount, uint8_t* out, int count) {
    constexpr int kShift = kTapBits + kRowFractionBits;
    if constexpr (kTapCount != 0) tapCount = kTapCount;

    // The partial sums of output x in the low lane and of output x + 4 in the high one.
    const auto products = [&](int x) {
        const int16_t* weights = taps + static_cast<ptrdiff_t>(x) * tapCount;
        __m256i sums = _mm256_setzero_si256();
        // Reads whole groups, so `tapCount` must be a multiple of 8, and the row must be readable
        // beyond its last sample where padding taps fall.
        for (int tap = 0; tap < tapCount; tap += kTapGroup) {
            const __m256i samples = LoadTwo(row + starts[x] + tap, row + starts[x + 4] + tap);
            sums = _mm256_add_epi32(sums,
                                    _mm256_madd_epi16(samples, LoadTwo(weights + tap, weights + 4 * tapCount + tap)));
        }
        return sums;
    };
    const auto addPairs = [](__m256i a, __m256i b) {
        return _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    };

    int x = 0;
    for (; x + 8 <= count; x += 8) {
        // Each lane of a product holds four partial sums of one output. Two rounds of adding pairs
        // reduce them to one sum each, with outputs x to x + 3 in the low lane and x + 4 to x + 7
        // in the high one.
        const __m256i first = addPairs(products(x), products(x + 1));
        const __m256i second = addPairs(products(x + 2), products(x + 3));
        const __m256i sums =
            _mm256_add_epi32(_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second));
        const __m256i values = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
        // The lanes are already in output order here, so no permutation is needed. The two packs
        // saturate to 0 to 255, as the plain kernel's clamp does.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    kPlainResizeKernels.filterRow(row, starts + x, taps + static_cast<ptrdiff_t>(x) * tapCount, tapCount, out + x,
                                  count - x);
}

void FilterRow(const int16_t* row, const int* starts, const int16_t* taps, int tapCount, uint8_t* out, int count) {
    // For 8 and 16 taps the length of the inner loop is a constant, which lets the compiler unroll
    // it.
    auto* filter = tapCount == kTapGroup       ? FilterRowWith<kTapGroup>
                   : tapCount == 2 * kTapGroup ? FilterRowWith<2 * kTapGroup>
                                               : FilterRowWith<0>;
    filter(row, starts, taps, tapCount, out, count);
}

}  // namespace

const ResizeKernels kAvx2ResizeKernels = {FilterColumns, FilterRow};

}  // namespace primitives::picture
