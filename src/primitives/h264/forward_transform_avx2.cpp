/*
 * Computes the forward transforms and the quantisation for 8-bit samples with AVX2, in 16-bit
 * lanes for transforms and 32-bit lanes for levels. Residual rows go through the shared
 * butterflies, which work down the columns, and a transpose then turns the other direction into
 * columns too. Four 4x4 blocks share one set of four vectors, two side by side in each 128-bit
 * half. The two quantisers differ in how they fetch coefficients by scan position and share the
 * arithmetic.
 */
#include <immintrin.h>

#include "primitives/h264/forward_butterflies.h"
#include "primitives/h264/forward_transform.h"

namespace primitives::h264 {
namespace {

using Words8 = int16_t __attribute__((vector_size(16)));
using Words16 = int16_t __attribute__((vector_size(32)));

__m256i Load(const void* memory) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(memory));
}

void Store(void* memory, __m256i values) {
    _mm256_storeu_si256(static_cast<__m256i*>(memory), values);
}

// Sixteen bits are enough for the whole 4x4 transform: a residual is at most 255 in magnitude and
// each pass multiplies it by at most 6, which gives 9180.
Words16 Difference(__m128i a, __m128i b) {
    return Words16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b)));
}

// Each half of the four vectors holds two 4x4 blocks side by side, a line in each vector. Gives the lines of the other
// direction: 0 and 1, then 2 and 3 of the left block, and the same of the right block.
void TransposeToPairs(const Words16 (&lines)[4], __m256i (&pairs)[4]) {
    const __m256i left01 = _mm256_unpacklo_epi16(__m256i(lines[0]), __m256i(lines[1]));
    const __m256i left23 = _mm256_unpacklo_epi16(__m256i(lines[2]), __m256i(lines[3]));
    const __m256i right01 = _mm256_unpackhi_epi16(__m256i(lines[0]), __m256i(lines[1]));
    const __m256i right23 = _mm256_unpackhi_epi16(__m256i(lines[2]), __m256i(lines[3]));
    pairs[0] = _mm256_unpacklo_epi32(left01, left23);
    pairs[1] = _mm256_unpackhi_epi32(left01, left23);
    pairs[2] = _mm256_unpacklo_epi32(right01, right23);
    pairs[3] = _mm256_unpackhi_epi32(right01, right23);
}

// From rows of residuals, laid out as for `TransposeToPairs`, to the coefficients of one block in each vector.
[[gnu::always_inline]] inline void TransformBlocks(Words16 (&rows)[4], __m256i (&blocks)[4]) {
    __m256i pairs[4];
    ForwardButterflies(rows);
    TransposeToPairs(rows, pairs);
    // Puts the blocks side by side again, so that the second pass can use the same butterflies and
    // transpose: in each half, `columns[0]` gets column 0 of the left block from `pairs[0]` and of
    // the right one from `pairs[2]`.
    Words16 columns[4] = {
        Words16(_mm256_unpacklo_epi64(pairs[0], pairs[2])), Words16(_mm256_unpackhi_epi64(pairs[0], pairs[2])),
        Words16(_mm256_unpacklo_epi64(pairs[1], pairs[3])), Words16(_mm256_unpackhi_epi64(pairs[1], pairs[3]))};
    ForwardButterflies(columns);
    TransposeToPairs(columns, pairs);
    // Each half of a pair now holds two finished rows of one block. 0x20 joins the low halves,
    // which belong to the upper blocks, and 0x31 the high ones, so the order is upper left, upper
    // right, lower left, lower right.
    blocks[0] = _mm256_permute2x128_si256(pairs[0], pairs[1], 0x20);
    blocks[1] = _mm256_permute2x128_si256(pairs[2], pairs[3], 0x20);
    blocks[2] = _mm256_permute2x128_si256(pairs[0], pairs[1], 0x31);
    blocks[3] = _mm256_permute2x128_si256(pairs[2], pairs[3], 0x31);
}

void Transform4x4(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction, ptrdiff_t predictionStride,
                  int16_t* coefficients) {
    // The loads fill four bytes a row and zero the rest, so the other three blocks are transforms
    // of zeros and are not stored.
    Words16 rows[4];
    for (int y = 0; y < 4; ++y) {
        rows[y] =
            Difference(_mm_loadu_si32(source + y * sourceStride), _mm_loadu_si32(prediction + y * predictionStride));
    }
    __m256i blocks[4];
    TransformBlocks(rows, blocks);
    Store(coefficients, blocks[0]);
}

[[gnu::always_inline]] inline unsigned TransformFour(const uint8_t* source, ptrdiff_t sourceStride,
                                                     const uint8_t* prediction, ptrdiff_t predictionStride,
                                                     int16_t* coefficients, const Quantiser<16>& quantiser) {
    // Row y goes to the low half and row y + 4 to the high half, the layout that `TransformBlocks`
    // expects.
    const auto loadRows = [](const uint8_t* row, ptrdiff_t stride) {
        return _mm_unpacklo_epi64(_mm_loadu_si64(row), _mm_loadu_si64(row + 4 * stride));
    };
    Words16 rows[4];
    for (int y = 0; y < 4; ++y) {
        rows[y] = Difference(loadRows(source + y * sourceStride, sourceStride),
                             loadRows(prediction + y * predictionStride, predictionStride));
    }
    __m256i blocks[4];
    TransformBlocks(rows, blocks);

    const __m256i deadZone = Load(&quantiser.deadZone);
    // Stores the block besides testing it, so it has to run for all four blocks; their order does
    // not matter.
    const auto outside = [&](int block) {
        Store(coefficients + 16 * block, blocks[block]);
        return _mm256_cmpgt_epi16(_mm256_abs_epi16(blocks[block]), deadZone);
    };
    // Two saturating packs leave, in each half, four bytes of each block in turn, each of them 0 only where two of
    // the block's coefficients lie inside the dead zone.
    const __m256i upper = _mm256_packs_epi16(outside(0), outside(1));
    const __m256i lower = _mm256_packs_epi16(outside(2), outside(3));
    // Saturation keeps mixed pairs nonzero: a 0 byte and a -1 byte form the word -256 or 255,
    // which becomes -128 or 127.
    const __m256i packed = _mm256_packs_epi16(upper, lower);
    const auto inside = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(packed, _mm256_setzero_si256())));
    // A nibble by block, with a bit set where some coefficient lies outside.
    unsigned nibbles = ~(inside & inside >> 16);
    // Folds each nibble into its lowest bit. What spills over from the nibble above lands in the
    // other three bits, which the mask 0x1111 drops. If only bit 6 is set, bits 3 to 6 end up set
    // and the result is 2, for block 1. `_pext_u32` needs BMI2 besides AVX2.
    nibbles |= nibbles >> 1;
    nibbles |= nibbles >> 2;
    return _pext_u32(nibbles, 0x1111);
}

unsigned TransformFour4x4(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                          ptrdiff_t predictionStride, int16_t* coefficients, const Quantiser<16>& quantiser) {
    // The strides of the encoder's macroblock buffers, as constants that address every row without arithmetic.
    if (sourceStride == 16 && predictionStride == 32) [[likely]]
        return TransformFour(source, 16, prediction, 32, coefficients, quantiser);
    return TransformFour(source, sourceStride, prediction, predictionStride, coefficients, quantiser);
}

// Three perfect shuffles of the rows transpose an 8x8 block.
void Transpose(Words8 (&rows)[8]) {
    // A round rotates the six-bit index 8 * row + column left by one, so three rounds swap row and
    // column: the element at row 4, column 0 goes from 32 to 1, 2 and then 4, which is row 0,
    // column 4.
    for (int round = 0; round < 3; ++round) {
        Words8 shuffled[8];
        for (int i = 0; i < 4; ++i) {
            shuffled[2 * i] = Words8(_mm_unpacklo_epi16(__m128i(rows[i]), __m128i(rows[i + 4])));
            shuffled[2 * i + 1] = Words8(_mm_unpackhi_epi16(__m128i(rows[i]), __m128i(rows[i + 4])));
        }
        for (int i = 0; i < 8; ++i) rows[i] = shuffled[i];
    }
}

void Transform8x8(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction, ptrdiff_t predictionStride,
                  int16_t* coefficients) {
    Words8 lines[8];
    for (int y = 0; y < 8; ++y) {
        lines[y] = Words8(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadu_si64(source + y * sourceStride)),
                                        _mm_cvtepu8_epi16(_mm_loadu_si64(prediction + y * predictionStride))));
    }
    // The pass down the columns has to come first to match the plain kernel bit for bit. The
    // second transpose restores raster order. Each pass grows a value at most eightfold, so 255
    // becomes at most 16320 and fits.
    for (int direction = 0; direction < 2; ++direction) {
        ForwardButterflies(lines);
        Transpose(lines);
    }
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * y), __m128i(lines[y]));
}

__m256i LoadWidened(const int16_t* values) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

// `pick` gives the coefficients at eight raster positions.
template <int kCount, class Pick>
LevelSummary Quantise(Pick pick, const Quantiser<kCount>& quantiser, int32_t* levels) {
    const __m256i rounding = _mm256_set1_epi32(quantiser.rounding);
    const __m256i shift = _mm256_set1_epi32(quantiser.shift);
    // Dereferencing these pointers relies on the alignas(32) in `Quantiser`.
    const auto* scan = reinterpret_cast<const __m256i*>(&quantiser.scan);
    const auto* factors = reinterpret_cast<const __m256i*>(&quantiser.factor);
    __m256i allBits = _mm256_setzero_si256();
    uint64_t significant = 0;
    for (int group = 0; group < kCount / 8; ++group) {
        const __m256i coefficients = pick(scan[group]);
        // Magnitudes and factors are below 2^15, so their upper words are 0 and the 16-bit
        // multiply-add yields the full 32-bit product.
        const __m256i scaled = _mm256_madd_epi16(_mm256_abs_epi32(coefficients), factors[group]);
        const __m256i magnitudes = _mm256_srlv_epi32(_mm256_add_epi32(scaled, rounding), shift);
        Store(levels + 8 * group, _mm256_sign_epi32(magnitudes, coefficients));
        const __m256i nonZero = _mm256_cmpgt_epi32(magnitudes, _mm256_setzero_si256());
        significant |= static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(nonZero))) << 8 * group;
        allBits = _mm256_or_si256(allBits, magnitudes);
    }
    // The ORed magnitudes have a bit above bit 0 exactly if one of them exceeds 1.
    return {significant, _mm256_testz_si256(allBits, _mm256_set1_epi32(~1)) == 0};
}

LevelSummary Quantise4x4(const int16_t* coefficients, const Quantiser<16>& quantiser, int32_t* levels) {
    const __m256i upperRows = LoadWidened(coefficients);
    const __m256i lowerRows = LoadWidened(coefficients + 8);
    // The permutes use just the low three bits of a position and the comparison picks the half:
    // position 10 reads element 2 of both, and 10 > 7 selects `lowerRows`, hence coefficient 10.
    const auto pick = [&](__m256i positions) {
        return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(upperRows, positions),
                                  _mm256_permutevar8x32_epi32(lowerRows, positions),
                                  _mm256_cmpgt_epi32(positions, _mm256_set1_epi32(7)));
    };
    return Quantise(pick, quantiser, levels);
}

LevelSummary Quantise8x8(const int16_t* coefficients, const Quantiser<64>& quantiser, int32_t* levels) {
    // The gather fetches 32-bit elements, so the coefficients are widened first.
    int32_t widened[64];
    for (int i = 0; i < 64; i += 8) Store(widened + i, LoadWidened(coefficients + i));
    return Quantise([&](__m256i positions) { return _mm256_i32gather_epi32(widened, positions, 4); }, quantiser,
                    levels);
}

}  // namespace

// Does not test the CPU itself, so the caller must know that it has these instructions. The
// initialisers follow the member order of the table.
void UseAvx2ForwardTransform(ForwardTransformKernels<uint8_t>& kernels) {
    kernels = {Transform4x4, Transform8x8, TransformFour4x4, Quantise4x4, Quantise8x8};
}

}  // namespace primitives::h264
