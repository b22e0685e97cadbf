/*
 * Makes half samples and averages for 8-bit samples with AVX2, the half samples 32 at a time.
 * Filter sums stay in 16 bits, which hold their range from -2550 to 10710. The vertical sums of a
 * run are buffered first, because the centre samples need neighbours on both sides; a second loop
 * then makes the three output rows from the buffer and the source row.
 */
#include <immintrin.h>

#include "primitives/h264/half_sample_planes.h"

namespace primitives::h264 {
namespace {

__m256i Load(const void* memory) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(memory));
}

void Store(void* memory, __m256i values) {
    _mm256_storeu_si256(static_cast<__m256i*>(memory), values);
}

// The unscaled filter output for 32 samples, in the order that packing undoes.
struct Sums {
    __m256i low;
    __m256i high;
};

Sums SixTaps(const uint8_t* at, ptrdiff_t step) {
    Sums sums = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    const auto addTaps = [&](int position, int first, int second) {
        const __m256i a = Load(at + position * step);
        const __m256i b = Load(at + (position + 1) * step);
        // Two taps share a 16-bit constant, the first in the low byte: 1 and -5 give -1279, which
        // is 0xFB01. `_mm256_maddubs_epi16` takes the samples as its unsigned operand and the taps
        // as the signed one.
        const __m256i taps = _mm256_set1_epi16(static_cast<int16_t>(second * 256 + (first & 0xFF)));
        sums.low = _mm256_add_epi16(sums.low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps));
        sums.high = _mm256_add_epi16(sums.high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps));
    };
    addTaps(-2, 1, -5);
    addTaps(0, 20, 20);
    addTaps(2, -5, 1);
    return sums;
}

__m256i RoundAndPack(Sums sums) {
    const __m256i thirtySecond = _mm256_set1_epi16(1 << 10);
    // The rounding multiplication by 2^10 is exactly (x + 16) >> 5: a sum of 80 gives 3. The
    // unsigned pack clips to 0..255, so the row kernel can ignore its maximum sample argument.
    return _mm256_packus_epi16(_mm256_mulhrs_epi16(sums.low, thirtySecond),
                               _mm256_mulhrs_epi16(sums.high, thirtySecond));
}

// (a - 5b + 20c + 512) >> 10 in 16 bits, as ((((a - b) >> 2) + c - b) >> 2) + c, rounded by 6 bits. The inner sum
// saturates only where the result is clipped anyway.
__m256i CentreSamples(const int16_t* vertical) {
    const __m256i a = _mm256_add_epi16(Load(vertical - 2), Load(vertical + 3));
    const __m256i b = _mm256_add_epi16(Load(vertical - 1), Load(vertical + 2));
    const __m256i c = _mm256_add_epi16(Load(vertical), Load(vertical + 1));
    // If all sums are 32, then a, b and c are 64, the inner sum is 0 and (64 + 32) >> 6 gives 1,
    // just as (1024 + 512) >> 10 does.
    const __m256i inner = _mm256_adds_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), _mm256_sub_epi16(c, b));
    return _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_srai_epi16(inner, 2), c), _mm256_set1_epi16(1 << 9));
}

void InterpolateRow(const uint8_t* row, ptrdiff_t stride, int width, int, uint8_t* right, uint8_t* below,
                    uint8_t* centre) {
    constexpr int kRun = 2048;  // A 1080p reference with its borders in one run.
    constexpr int kMargin = 16;
    alignas(32) int16_t buffer[kRun + 2 * kMargin];
    int16_t* vertical = buffer + kMargin;
    for (int start = 0; start < width; start += kRun) {
        const int count = width - start < kRun ? width - start : kRun;
        // The centre filter needs two sums before the run and three after it; margins of 16 keep
        // the steps at whole vectors as long as `width` is a multiple of 32.
        for (int i = -kMargin; i < count + kMargin; i += 32) {
            const Sums sums = SixTaps(row + start + i, stride);
            // Restores sample order, since the centre filter loads at offsets of single samples.
            Store(vertical + i, _mm256_permute2x128_si256(sums.low, sums.high, 0x20));
            Store(vertical + i + 16, _mm256_permute2x128_si256(sums.low, sums.high, 0x31));
        }
        for (int i = 0; i < count; i += 32) {
            const __m256i belowSamples = RoundAndPack({Load(vertical + i), Load(vertical + i + 16)});
            const __m256i centreSamples =
                _mm256_packus_epi16(CentreSamples(vertical + i), CentreSamples(vertical + i + 16));
            Store(right + start + i, RoundAndPack(SixTaps(row + start + i, 1)));
            // Packing sums that are in sample order leaves the middle two quadwords swapped, and
            // 0xD8 swaps them back. `right` needs no such step, as its sums come straight from
            // `SixTaps` in packing order.
            Store(below + start + i, _mm256_permute4x64_epi64(belowSamples, 0xD8));
            Store(centre + start + i, _mm256_permute4x64_epi64(centreSamples, 0xD8));
        }
    }
}

template <int kWidth>
void Average(uint8_t* out, ptrdiff_t outStride, const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int height) {
    const auto averageRow = [&](ptrdiff_t at, uint8_t* to) {
        __m128i average;
        if constexpr (kWidth == 4) average = _mm_avg_epu8(_mm_loadu_si32(a + at), _mm_loadu_si32(b + at));
        if constexpr (kWidth == 8) average = _mm_avg_epu8(_mm_loadu_si64(a + at), _mm_loadu_si64(b + at));
        if constexpr (kWidth == 16) {
            average = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
        }
        // Writes exactly kWidth bytes, so samples beside the block stay untouched.
        __builtin_memcpy(to, &average, kWidth);
    };
    // Four rows a step, each addressed from the step's first one.
    for (const uint8_t* end = a + height * stride; a != end; a += 4 * stride, b += 4 * stride, out += 4 * outStride) {
        for (int y = 0; y < 4; ++y) averageRow(y * stride, out + y * outStride);
    }
}

}  // namespace

void UseAvx2HalfSamples(HalfSampleKernels<uint8_t>& kernels) {
    kernels = {InterpolateRow, {Average<4>, Average<8>, Average<16>}};
}

}  // namespace primitives::h264
