/*
 * Rounds 32 samples at a time to 8 bits with AVX2 and leaves the rest of the row to the plain
 * kernel.
 */
#include <immintrin.h>

#include "primitives/picture/narrow_kernels.h"

namespace primitives::picture {
namespace {

void NarrowRow(const uint16_t* samples, uint8_t* narrowed, size_t count, int bitDepth) {
    const __m128i shift = _mm_cvtsi32_si128(bitDepth - 9);
    const __m256i largest = _mm256_set1_epi16(255);
    // sample >> (bitDepth - 9), averaged with 0, is the rounded sample; the average cannot overflow.
    const auto narrow = [&](const uint16_t* at) {
        const __m256i halved = _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), shift);
        // The packing below reads signed words: uncapped, a stray 65535 at 9 bits would average to
        // 32768 and pack to 0 instead of 255.
        return _mm256_min_epu16(_mm256_avg_epu16(halved, _mm256_setzero_si256()), largest);
    };
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        // Packing works within 128-bit lanes, so the quarters come out as 0, 2, 1, 3 and the
        // permutation swaps the middle two back.
        const __m256i packed = _mm256_packus_epi16(narrow(samples + x), narrow(samples + x + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(narrowed + x),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    kPlainNarrowKernels.narrowRow(samples + x, narrowed + x, count - x, bitDepth);
}

}  // namespace

const NarrowKernels kAvx2NarrowKernels = {NarrowRow};

}  // namespace primitives::picture
