#include <immintrin.h>

#include <array>
#include <cstring>

#include "primitives/block8x8/quarter_sample.h"

namespace primitives {
namespace {

constexpr int kReach = 3;       // The samples that the filter needs beyond a line, which mirror those inside it.
constexpr int kLineBytes = 32;  // Rows of the vertical pass, each stored whole.
constexpr int kMostRows = 17;

// The byte of a line's first `width` + 1 samples that tap `offset` of lane x reads, the line mirrored at both ends:
// from the samples themselves for offsets up to 0, from those one further on for the others.
template <int kWidth>
constexpr std::array<int8_t, 16> TapIndices(int offset) {
    std::array<int8_t, 16> indices{};
    for (int x = 0; x < kWidth; ++x) {
        const int at = x + offset;
        if (offset <= 0) indices[x] = static_cast<int8_t>(at >= 0 ? at : -at - 1);
        if (offset > 0) indices[x] = static_cast<int8_t>(at <= kWidth ? at - 1 : 2 * kWidth - at);
    }
    return indices;
}

template <int kWidth, int kOffset>
__m128i Tap(__m128i samples, __m128i further) {
    static constexpr std::array<int8_t, 16> kIndices = TapIndices<kWidth>(kOffset);
    const __m128i indices = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIndices.data()));
    return _mm_shuffle_epi8(kOffset <= 0 ? samples : further, indices);
}

// The eight rows or columns of samples under the filter's taps. (A std::array of vectors would drop their alignment
// attributes.)
struct Taps {
    __m128i rows[8];
    __m128i& operator[](int k) { return rows[k]; }
    const __m128i& operator[](int k) const { return rows[k]; }
};

// Rounding down is rounding up the complements.
[[gnu::always_inline]] inline __m128i Mean(__m128i a, __m128i b, int rounding) {
    return rounding == 0 ? _mm_avg_epu8(a, b) : ~_mm_avg_epu8(~a, ~b);
}

// 7.6.2.2: sixteen samples between the taps at offsets -3 to 4, averaged with the nearest whole sample unless the
// phase is the half. Every sum stays within sixteen bits.
[[gnu::always_inline]] inline __m128i Interpolate(const Taps& taps, int phase, int rounding) {
    const auto pair = [&](int k) {
        return _mm256_add_epi16(_mm256_cvtepu8_epi16(taps[kReach - k]), _mm256_cvtepu8_epi16(taps[kReach + k + 1]));
    };
    __m256i sum = _mm256_mullo_epi16(pair(0), _mm256_set1_epi16(20));
    sum = _mm256_sub_epi16(sum, _mm256_mullo_epi16(pair(1), _mm256_set1_epi16(6)));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(pair(2), _mm256_set1_epi16(3)));
    sum = _mm256_sub_epi16(sum, pair(3));
    sum = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<int16_t>(16 - rounding))), 5);
    const __m256i packed = _mm256_packus_epi16(sum, sum);
    const __m128i half = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
    if (phase == 2) return half;
    return Mean(half, taps[kReach + phase / 2], rounding);
}

template <int kWidth>
__m128i LoadRow(const uint8_t* row) {
    if (kWidth == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
}

template <int kWidth>
void Store(uint8_t* row, __m128i values) {
    if (kWidth == 16) return _mm_storeu_si128(reinterpret_cast<__m128i*>(row), values);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), values);
}

// One row filtered across, its mirrored taps built in registers from its `kWidth` + 1 samples.
template <int kWidth>
__m128i FilterAcross(const uint8_t* source, const QuarterSampleBlock& block) {
    const __m128i samples = kWidth == 16 ? LoadRow<16>(source) : _mm_insert_epi8(LoadRow<8>(source), source[8], 8);
    const __m128i further = kWidth == 16 ? LoadRow<16>(source + 1) : _mm_srli_si128(samples, 1);
    const Taps taps = {{Tap<kWidth, -3>(samples, further), Tap<kWidth, -2>(samples, further),
                        Tap<kWidth, -1>(samples, further), samples, further, Tap<kWidth, 2>(samples, further),
                        Tap<kWidth, 3>(samples, further), Tap<kWidth, 4>(samples, further)}};
    return Interpolate(taps, block.phaseX, block.rounding);
}

template <int kWidth>
void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
             const QuarterSampleBlock& block) {
    if (block.phaseY == 0) {
        for (int y = 0; y < block.height; ++y, source += sourceStride, target += targetStride) {
            Store<kWidth>(target, block.phaseX == 0 ? LoadRow<kWidth>(source) : FilterAcross<kWidth>(source, block));
        }
        return;
    }

    // Whole rows are stored and loaded, which the processor forwards without a stall.
    alignas(32) uint8_t rows[(kMostRows + 2 * kReach) * kLineBytes];
    const auto row = [&](int y) { return rows + (kReach + y) * kLineBytes; };
    const auto storeRow = [&](int y, __m128i values) { _mm_store_si128(reinterpret_cast<__m128i*>(row(y)), values); };
    const auto loadRow = [&](int y) { return _mm_load_si128(reinterpret_cast<const __m128i*>(row(y))); };
    for (int y = 0; y <= block.height; ++y, source += sourceStride) {
        storeRow(y, block.phaseX == 0 ? LoadRow<kWidth>(source) : FilterAcross<kWidth>(source, block));
    }
    for (int k = 1; k <= kReach; ++k) {
        storeRow(-k, loadRow(k - 1));
        storeRow(block.height + k, loadRow(block.height + 1 - k));
    }
    Taps taps;
    for (int k = 0; k < 7; ++k) taps[k + 1] = loadRow(k - kReach);
    for (int y = 0; y < block.height; ++y, target += targetStride) {
        for (int k = 0; k < 7; ++k) taps[k] = taps[k + 1];
        taps[7] = loadRow(y + 4);
        Store<kWidth>(target, Interpolate(taps, block.phaseY, block.rounding));
    }
}

void PredictAvx2(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                 const QuarterSampleBlock& block) {
    (block.width == 16 ? Predict<16> : Predict<8>)(target, targetStride, source, sourceStride, block);
}

}  // namespace

constinit const QuarterSampleKernel kAvx2QuarterSample = PredictAvx2;

}  // namespace primitives
