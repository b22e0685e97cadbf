/*
 * Converts rows between BGR and YCbCr with AVX2, 16 pixels a step, or 8 between BGR24 and BGR32.
 * Each kernel runs whole steps while they fit and passes the rest, possibly 0 pixels, to
 * kPlainColorKernels at the advanced pointers. The arithmetic matches the plain kernels bit for
 * bit, so the seam does not show. Many AVX2 instructions work within 128-bit lanes, which is why
 * results are permuted back into pixel order before they are stored. Loads and stores are
 * unaligned, so rows may start anywhere.
 */
#include <immintrin.h>

#include "primitives/picture/color_kernels.h"

// Each kernel leaves the last few pixels of a row to the plain one.
namespace primitives::picture {
namespace {

using namespace bt601;

__m256i Load(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

__m128i LoadHalf(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

void Store(uint8_t* bytes, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), value);
}

__m256i Scale(__m256i values, int16_t factor) {
    return _mm256_mulhrs_epi16(values, _mm256_set1_epi16(factor));
}

// Eight chroma samples, each twice, less 128 and times 256.
__m256i LoadChroma(const uint8_t* samples) {
    // An index of -1 yields a zero byte, so each sample lands in the high byte of its 16-bit word,
    // which multiplies it by 256.
    const __m256i doubling = _mm256_setr_epi8(-1, 0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3,  //
                                              -1, 4, -1, 4, -1, 5, -1, 5, -1, 6, -1, 6, -1, 7, -1, 7);
    // The shuffle cannot cross lanes, so both lanes get all eight samples.
    const __m256i bytes = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)));
    // Flipping the top bit subtracts 128 * 256 in signed terms: 128 becomes 0, and 255 becomes
    // 0x7F00, or 32512.
    return _mm256_xor_si256(_mm256_shuffle_epi8(bytes, doubling), _mm256_set1_epi16(INT16_MIN));
}

void YuvToBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr32, int width, uint8_t fourth,
                const YuvToBgrMatrix& matrix) {
    const __m256i fourths = _mm256_set1_epi16(fourth);
    const __m256i offset = _mm256_set1_epi16(matrix.lumaOffset);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i centred = _mm256_sub_epi16(_mm256_cvtepu8_epi16(LoadHalf(y + x)), offset);
        const __m256i luma =
            _mm256_add_epi16(Scale(_mm256_slli_epi16(centred, 7), matrix.lumaGain), _mm256_set1_epi16(32));
        const __m256i u = LoadChroma(cb + x / 2);
        const __m256i v = LoadChroma(cr + x / 2);
        // The addition must saturate: in studio range y = 255 and cb = 255 give 17837 + 16394 =
        // 34231, which would wrap to a negative number. Saturated at 32767 it becomes 511 after
        // the shift, and the pack to bytes clamps that to 255, as the plain kernel does.
        const auto channel = [&](__m256i chroma) { return _mm256_srai_epi16(_mm256_adds_epi16(luma, chroma), 6); };
        const __m256i green = channel(_mm256_add_epi16(Scale(u, matrix.greenFromCb), Scale(v, matrix.greenFromCr)));
        const __m256i blueRed =
            _mm256_packus_epi16(channel(Scale(u, matrix.blueFromCb)), channel(Scale(v, matrix.redFromCr)));
        const __m256i greenFourth = _mm256_packus_epi16(green, fourths);
        // Each lane holds eight blues then eight reds, and eight greens then eight fourth bytes.
        // Interleaving bytes and then words gives whole pixels, but low holds pixels 0-3 and 8-11,
        // and high 4-7 and 12-15.
        const __m256i blueGreen = _mm256_unpacklo_epi8(blueRed, greenFourth);
        const __m256i redFourth = _mm256_unpackhi_epi8(blueRed, greenFourth);
        const __m256i low = _mm256_unpacklo_epi16(blueGreen, redFourth);
        const __m256i high = _mm256_unpackhi_epi16(blueGreen, redFourth);
        // 0x20 joins the two lower lanes into pixels 0-7, 0x31 the two upper ones into pixels
        // 8-15.
        Store(bgr32 + 4 * x, _mm256_permute2x128_si256(low, high, 0x20));
        Store(bgr32 + 4 * x + 32, _mm256_permute2x128_si256(low, high, 0x31));
    }
    // x is a multiple of 16, so x / 2 is exact and the chroma stays in step with the luma.
    kPlainColorKernels.yuvToBgr32(y + x, cb + x / 2, cr + x / 2, bgr32 + 4 * x, width - x, fourth, matrix);
}

// Eight pixels as 16-bit pairs.
struct Pixels {
    __m256i blueRed;
    __m256i greenFourth;
};

Pixels LoadPixels(const uint8_t* bgr32) {
    const __m256i bytes = Load(bgr32);
    return {_mm256_and_si256(bytes, _mm256_set1_epi16(0xFF)), _mm256_srli_epi16(bytes, 8)};
}

// Adds the pixels of two rows before weighing. A sum is at most 510, which fits the signed 16-bit
// input of the multiplication.
Pixels Sum(const Pixels& a, const Pixels& b) {
    return {_mm256_add_epi16(a.blueRed, b.blueRed), _mm256_add_epi16(a.greenFourth, b.greenFourth)};
}

__m256i Weigh(const Pixels& pixels, const Weights& weights) {
    const auto pair = [](int16_t low, int16_t high) {
        // The cast keeps a negative low factor from borrowing from the high one: the blue weight
        // of kCr, -2327, goes in as 63209.
        return _mm256_set1_epi32(high * 65536 + static_cast<uint16_t>(low));
    };
    // The weight of 0 beside green drops the fourth byte, so padding or alpha has no influence.
    return _mm256_add_epi32(_mm256_madd_epi16(pixels.blueRed, pair(weights.blue, weights.red)),
                            _mm256_madd_epi16(pixels.greenFourth, pair(weights.green, 0)));
}

__m256i Descale(__m256i sums, int bias, int shift) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(bias)), shift);
}

// Sixteen 32-bit values as bytes, in order.
__m128i PackBytes(__m256i first, __m256i second) {
    // Packing leaves the quarters as first 0-3, second 0-3, first 4-7, second 4-7; 0xD8 swaps the
    // middle two.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

void Bgr32ToLuma(const uint8_t* bgr32, uint8_t* y, int width) {
    const auto luma = [&](int x) { return Descale(Weigh(LoadPixels(bgr32 + 4 * x), kLuma), kLumaBias, kWeightBits); };
    int x = 0;
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), PackBytes(luma(x), luma(x + 8)));
    kPlainColorKernels.bgr32ToLuma(bgr32 + 4 * x, y + x, width - x);
}

void Bgr32ToChroma(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Pixels left = Sum(LoadPixels(upper + 4 * x), LoadPixels(lower + 4 * x));
        const Pixels right = Sum(LoadPixels(upper + 4 * x + 32), LoadPixels(lower + 4 * x + 32));
        const auto chroma = [&](const Weights& weights) {
            // Adds horizontal neighbours, completing the sums of four pixels. Lane by lane it
            // mixes left and right, so the permutation below restores the order.
            const __m256i sums = _mm256_hadd_epi32(Weigh(left, weights), Weigh(right, weights));
            return Descale(_mm256_permute4x64_epi64(sums, 0xD8), kChromaBias, kWeightBits + 2);
        };
        const __m128i both = PackBytes(chroma(kCb), chroma(kCr));
        // The lower 8 bytes are Cb and the upper 8 are Cr, and each store writes just 8 bytes.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
    }
    kPlainColorKernels.bgr32ToChroma(upper + 4 * x, lower + 4 * x, cb + x / 2, cr + x / 2, width - x);
}

// A step takes 8 pixels, but its 32 bytes of BGR24 reach into the eleventh.
constexpr int kBgr24Reach = 11;

void Bgr24ToBgr32(const uint8_t* bgr24, uint8_t* bgr32, int width, uint8_t fourth) {
    // Moves bytes 12-23 to the upper lane, so that each lane holds four whole pixels for the
    // shuffle.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    const __m256i fourths = _mm256_set1_epi32(static_cast<int>(uint32_t{fourth} << 24));
    int x = 0;
    for (; x + kBgr24Reach <= width; x += 8) {
        const __m256i spreadOut = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(Load(bgr24 + 3 * x), lanes), spread);
        Store(bgr32 + 4 * x, _mm256_or_si256(spreadOut, fourths));
    }
    kPlainColorKernels.bgr24ToBgr32(bgr24 + 3 * x, bgr32 + 4 * x, width - x, fourth);
}

void Bgr32ToBgr24(const uint8_t* bgr32, uint8_t* bgr24, int width) {
    const __m256i gather =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
    int x = 0;
    for (; x + kBgr24Reach <= width; x += 8) {
        // Only 24 of the 32 bytes stored are pixels. The 8 stray ones are overwritten by the next
        // step or the plain kernel, since the loop condition leaves at least 3 pixels, or 9 bytes,
        // after each step.
        Store(bgr24 + 3 * x, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(bgr32 + 4 * x), gather), lanes));
    }
    kPlainColorKernels.bgr32ToBgr24(bgr32 + 4 * x, bgr24 + 3 * x, width - x);
}

}  // namespace

const ColorKernels kAvx2ColorKernels = {YuvToBgr32, Bgr32ToLuma, Bgr32ToChroma, Bgr24ToBgr32, Bgr32ToBgr24};

}  // namespace primitives::picture
