#include <immintrin.h>

#include <cstring>

#include "primitives/block8x8/quarter_sample.h"

namespace primitives {
namespace {

constexpr int kReach = 3;       // The samples that the filter needs beyond a line, which mirror those inside it.
constexpr int kLineBytes = 32;  // Room for sixteen lanes at every tap, whatever the width.
constexpr int kMostRows = 17;

[[gnu::always_inline]] inline __m256i Widen(const uint8_t* at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Rounding down is rounding up the complements.
[[gnu::always_inline]] inline __m128i Mean(__m128i a, __m128i b, int rounding) {
    return rounding == 0 ? _mm_avg_epu8(a, b) : ~_mm_avg_epu8(~a, ~b);
}

// 7.6.2.2: sixteen samples between taps that lie `step` apart, averaged with the nearest whole sample unless the
// phase is the half. Every sum stays within sixteen bits.
[[gnu::always_inline]] inline __m128i Interpolate(const uint8_t* at, ptrdiff_t step, int phase, int rounding) {
    const auto pair = [&](int k) { return _mm256_add_epi16(Widen(at - k * step), Widen(at + (k + 1) * step)); };
    __m256i sum = _mm256_mullo_epi16(pair(0), _mm256_set1_epi16(20));
    sum = _mm256_sub_epi16(sum, _mm256_mullo_epi16(pair(1), _mm256_set1_epi16(6)));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(pair(2), _mm256_set1_epi16(3)));
    sum = _mm256_sub_epi16(sum, pair(3));
    sum = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<int16_t>(16 - rounding))), 5);
    const __m256i packed = _mm256_packus_epi16(sum, sum);
    const __m128i half = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
    if (phase == 2) return half;
    return Mean(half, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + phase / 2 * step)), rounding);
}

template <int kWidth>
void Store(uint8_t* row, __m128i values) {
    if (kWidth == 16) return _mm_storeu_si128(reinterpret_cast<__m128i*>(row), values);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), values);
}

template <int kWidth>
void FilterRows(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride, int rows,
                const QuarterSampleBlock& block) {
    if (block.phaseX == 0) {
        for (int y = 0; y < rows; ++y) std::memcpy(target + y * targetStride, source + y * sourceStride, kWidth);
        return;
    }
    alignas(32) uint8_t line[kLineBytes + 2 * kReach + 2] = {};
    for (int y = 0; y < rows; ++y, source += sourceStride, target += targetStride) {
        std::memcpy(&line[kReach], source, kWidth + 1);
        for (int k = 1; k <= kReach; ++k) {
            line[kReach - k] = source[k - 1];
            line[kReach + kWidth + k] = source[kWidth + 1 - k];
        }
        Store<kWidth>(target, Interpolate(&line[kReach], 1, block.phaseX, block.rounding));
    }
}

template <int kWidth>
void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
             const QuarterSampleBlock& block) {
    if (block.phaseY == 0) return FilterRows<kWidth>(target, targetStride, source, sourceStride, block.height, block);

    alignas(32) uint8_t rows[(kMostRows + 2 * kReach) * kLineBytes];
    if (kWidth < 16) std::memset(rows, 0, sizeof(rows));
    const auto row = [&](int y) { return rows + (kReach + y) * kLineBytes; };
    FilterRows<kWidth>(row(0), kLineBytes, source, sourceStride, block.height + 1, block);
    for (int k = 1; k <= kReach; ++k) {
        std::memcpy(row(-k), row(k - 1), kWidth);
        std::memcpy(row(block.height + k), row(block.height + 1 - k), kWidth);
    }
    for (int y = 0; y < block.height; ++y) {
        Store<kWidth>(target + y * targetStride, Interpolate(row(y), kLineBytes, block.phaseY, block.rounding));
    }
}

void PredictAvx2(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                 const QuarterSampleBlock& block) {
    (block.width == 16 ? Predict<16> : Predict<8>)(target, targetStride, source, sourceStride, block);
}

}  // namespace

constinit const QuarterSampleKernel kAvx2QuarterSample = PredictAvx2;

}  // namespace primitives
