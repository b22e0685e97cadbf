/*
 * Computes block moments and quantised levels sixteen values at a time. `Accumulate` is shared by
 * both moment kernels, which differ in what they put in the two 128-bit halves of a register: two
 * rows of one block, or one row of two neighbouring blocks. The results must match those of the
 * plain kernels.
 */
#include <immintrin.h>

#include "core/mpeg2video/encoder/block_kernels.h"

namespace qre::mpeg2 {
namespace {

// The moments of each half of `rows` rows of differences, at the start of that half.
template <class Row>
__m256i Accumulate(int rows, Row difference) {
    // Sixteen bits are enough for the column sums, as eight rows of differences reach at most 8 *
    // 255 = 2040 either way. The squares need the 32 bits that the multiply-add gives.
    __m256i sums = _mm256_setzero_si256();
    __m256i squares = sums;
    for (int y = 0; y < rows; ++y) {
        const __m256i row = difference(y);
        sums = _mm256_add_epi16(sums, row);
        squares = _mm256_add_epi32(squares, _mm256_madd_epi16(row, row));
    }
    // Leaves two partial sums and two partial sums of squares in each half; the next addition
    // brings their totals to elements 0 and 1, where `FirstMoments` reads them.
    const __m256i pairs = _mm256_hadd_epi32(_mm256_madd_epi16(sums, _mm256_set1_epi16(1)), squares);
    return _mm256_hadd_epi32(pairs, pairs);
}

Moments FirstMoments(__m128i values) {
    return {_mm_cvtsi128_si32(values), _mm_extract_epi32(values, 1)};
}

Moments MomentsOf(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    const auto twoRows = [](const uint8_t* row, ptrdiff_t stride) {
        return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadu_si64(row), _mm_loadu_si64(row + 4 * stride)));
    };
    // Rows y and y + 4 share a register, so four passes cover the block, and the moments of the
    // halves must then be added.
    const __m256i halves = Accumulate(4, [&](int y) {
        return _mm256_sub_epi16(twoRows(source + y * sourceStride, sourceStride),
                                twoRows(prediction + y * predictionStride, predictionStride));
    });
    return FirstMoments(_mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1)));
}

void MomentsOfPair(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction, ptrdiff_t predictionStride,
                   Moments* pair) {
    const auto load = [](const uint8_t* row) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    };
    const __m256i halves = Accumulate(8, [&](int y) {
        return _mm256_sub_epi16(load(source + y * sourceStride), load(prediction + y * predictionStride));
    });
    pair[0] = FirstMoments(_mm256_castsi256_si128(halves));
    pair[1] = FirstMoments(_mm256_extracti128_si256(halves, 1));
}

uint64_t Quantise(int16_t* block, float scale, const float* reciprocals, int limit) {
    constexpr int kInOrder = 0xD8;  // Undoes the interleaving of a pack.
    const auto eight = [&](int i) {
        const __m256i values = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)));
        const __m256 scaled = _mm256_mul_ps(_mm256_cvtepi32_ps(values), _mm256_set1_ps(scale));
        return _mm256_cvttps_epi32(_mm256_mul_ps(scaled, _mm256_loadu_ps(reciprocals + i)));
    };
    const auto sixteen = [&](int i) {
        // Packing within 128-bit halves yields values 0-3, 8-11, 4-7, 12-15, which the permutation
        // puts back in raster order. Saturation to 16 bits does no harm before the limits are
        // applied, provided that `limit` itself fits in 16 bits.
        __m256i levels = _mm256_permute4x64_epi64(_mm256_packs_epi32(eight(i), eight(i + 8)), kInOrder);
        levels = _mm256_min_epi16(levels, _mm256_set1_epi16(static_cast<int16_t>(limit)));
        levels = _mm256_max_epi16(levels, _mm256_set1_epi16(static_cast<int16_t>(-limit)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), levels);
        return _mm256_cmpeq_epi16(levels, _mm256_setzero_si256());
    };
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 32) {
        const __m256i flags = _mm256_permute4x64_epi64(_mm256_packs_epi16(sixteen(i), sixteen(i + 16)), kInOrder);
        // Without the unsigned cast, a set bit 31 would spread through the upper half of the mask.
        zeros |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(flags))} << i;
    }
    return ~zeros;
}

}  // namespace

const BlockKernels kAvx2BlockKernels = {MomentsOf, MomentsOfPair, Quantise};

}  // namespace qre::mpeg2
