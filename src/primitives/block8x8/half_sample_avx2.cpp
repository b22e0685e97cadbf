/*
 * Predicts two rows per turn of the loop, in blocks 8 or 16 samples wide. Phases 0 to 2 involve at
 * most two samples and stay in bytes. Phase 3 widens to 16 bits, because a rounded mean of two
 * rounded means can differ from the rounded mean of four.
 */
#include <immintrin.h>

#include "primitives/block8x8/half_sample.h"

namespace primitives {
namespace {

template <int kWidth, int kPhase, int kRounding, bool kAverage>
struct Block {
    static __m128i Load(const uint8_t* row) {
        return kWidth == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)) : _mm_loadu_si64(row);
    }

    static void Store(uint8_t* row, __m128i values) {
        // This second mean rounds up whatever `kRounding` is.
        if (kAverage) values = _mm_avg_epu8(values, Load(row));
        if (kWidth == 16) return _mm_storeu_si128(reinterpret_cast<__m128i*>(row), values);
        _mm_storeu_si64(row, values);
    }

    // Rounding down is rounding up the complements.
    static __m128i Mean(__m128i a, __m128i b) { return kRounding == 0 ? _mm_avg_epu8(a, b) : ~_mm_avg_epu8(~a, ~b); }

    // Each sample plus its right neighbour.
    static __m256i PairSums(const uint8_t* row) {
        return _mm256_add_epi16(_mm256_cvtepu8_epi16(Load(row)), _mm256_cvtepu8_epi16(Load(row + 1)));
    }

    static __m256i MeanOfFour(__m256i upper, __m256i lower) {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(upper, lower), _mm256_set1_epi16(2 - kRounding)), 2);
    }

    // Samples 10 and 11 give 11 with `kRounding` 0. With 1, their complements 245 and 244 average
    // to 245, whose complement is 10.
    static __m128i PredictRow(const uint8_t* row, ptrdiff_t stride) {
        return kPhase == 0 ? Load(row) : Mean(Load(row), Load(row + (kPhase == 1 ? 1 : stride)));
    }

    static void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                        int height) {
        __m256i upper = kPhase == 3 ? PairSums(source) : _mm256_setzero_si256();
        for (; height > 0; height -= 2, target += 2 * targetStride, source += 2 * sourceStride) {
            if constexpr (kPhase == 3) {
                const __m256i middle = PairSums(source + sourceStride);
                const __m256i lower = PairSums(source + 2 * sourceStride);
                // Packing leaves the two rows mixed in 8-byte halves; 0xD8 puts the first in the
                // low lane and the second in the high one.
                const __m256i rows = _mm256_permute4x64_epi64(
                    _mm256_packus_epi16(MeanOfFour(upper, middle), MeanOfFour(middle, lower)), 0xD8);
                Store(target, _mm256_castsi256_si128(rows));
                Store(target + targetStride, _mm256_extracti128_si256(rows, 1));
                // The bottom row of this turn is the top row of the next, so its pair sums are
                // computed once.
                upper = lower;
            } else {
                const __m128i first = PredictRow(source, sourceStride);
                const __m128i second = PredictRow(source + sourceStride, sourceStride);
                Store(target, first);
                Store(target + targetStride, second);
            }
        }
    }
};

}  // namespace

constinit const std::array<HalfSampleKernels, 2> kAvx2HalfSampleKernels = {MakeHalfSampleKernels<Block, 8>(),
                                                                           MakeHalfSampleKernels<Block, 16>()};

}  // namespace primitives
