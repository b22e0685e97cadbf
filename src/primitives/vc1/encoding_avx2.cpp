#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "primitives/vc1/encoding.h"

namespace primitives::vc1 {
namespace {

// The basis is even or odd about its middle, so each pass first folds its eight inputs into four sums (for the even
// frequencies) and four differences (for the odd ones), and multiplies half as often. Integer sums, so the results
// are exactly those of the plain loops.

// Two words: values `first` and `first + 1` of the basis function `frequency`.
constexpr int32_t BasisPair(int frequency, int first) {
    return kForwardBasis8[frequency][first + 1] * 65536 + static_cast<uint16_t>(kForwardBasis8[frequency][first]);
}

struct RowBasis {
    // By the frequencies of a half (0-3, 4-7) and the pair (0-1, 2-3): each word pairs a frequency's first or
    // second pair of values, for the folded inputs that the shuffles in `TransformRows` put beside it.
    alignas(32) int32_t words[2][2][8];
};
constexpr RowBasis kRowBasis = [] {
    RowBasis basis{};
    for (int half = 0; half < 2; ++half) {
        for (int pair = 0; pair < 2; ++pair) {
            for (int i = 0; i < 8; ++i) basis.words[half][pair][i] = BasisPair(4 * half + i % 4, 2 * pair);
        }
    }
    return basis;
}();

struct ColumnBasis {
    alignas(32) int32_t words[8][2][8];  // By frequency and pair, the same pair in every word.
};
constexpr ColumnBasis kColumnBasis = [] {
    ColumnBasis basis{};
    for (int frequency = 0; frequency < 8; ++frequency) {
        for (int pair = 0; pair < 2; ++pair) {
            for (int32_t& word : basis.words[frequency][pair]) word = BasisPair(frequency, 2 * pair);
        }
    }
    return basis;
}();

__m256i Load(const void* from) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

template <int kShift>
__m256i Rounded(__m256i sum) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
}

// Rows y and y + 1 of the first pass, as words in the two halves.
__m256i TransformRows(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                      ptrdiff_t predictionStride) {
    const auto widen = [](const uint8_t* row, ptrdiff_t stride) {
        return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadu_si64(row), _mm_loadu_si64(row + stride)));
    };
    const __m256i residual = _mm256_sub_epi16(widen(source, sourceStride), widen(prediction, predictionStride));
    const __m256i reversed =
        _mm256_shuffle_epi8(residual, _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
                                                       13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
    // Sums 0-1, differences 0-1, sums 2-3, differences 2-3.
    const __m256i folded =
        _mm256_unpacklo_epi32(_mm256_add_epi16(residual, reversed), _mm256_sub_epi16(residual, reversed));
    const __m256i first = _mm256_shuffle_epi32(folded, 0x44);
    const __m256i second = _mm256_shuffle_epi32(folded, 0xEE);
    const auto half = [&](int index) {
        return Rounded<kForwardRowShift>(_mm256_add_epi32(_mm256_madd_epi16(first, Load(kRowBasis.words[index][0])),
                                                          _mm256_madd_epi16(second, Load(kRowBasis.words[index][1]))));
    };
    return _mm256_packs_epi32(half(0), half(1));
}

// The words of rows `a` (lower half) and `b` (upper half), interleaved by column.
__m256i InterleaveHalves(__m256i rows) {
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(rows, 0xD8),
                               _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}

// The coefficients by pairs of frequencies, rows 0 and 1, 2 and 3 and so on, each in raster order, given to `take`.
template <class Take>
[[gnu::always_inline]] inline void Transform(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                                             ptrdiff_t predictionStride, Take take) {
    __m256i rows[4];
    for (__m256i& pair : rows) {
        pair = TransformRows(source, sourceStride, prediction, predictionStride);
        source += 2 * sourceStride;
        prediction += 2 * predictionStride;
    }
    // No sum of two first-pass values leaves a word: each is at most 255 * 8 * 15000 / 2048 in size.
    const __m256i mirrored67 = _mm256_permute2x128_si256(rows[3], rows[3], 0x01);
    const __m256i mirrored45 = _mm256_permute2x128_si256(rows[2], rows[2], 0x01);
    const __m256i sums[2] = {InterleaveHalves(_mm256_add_epi16(rows[0], mirrored67)),
                             InterleaveHalves(_mm256_add_epi16(rows[1], mirrored45))};
    const __m256i differences[2] = {InterleaveHalves(_mm256_sub_epi16(rows[0], mirrored67)),
                                    InterleaveHalves(_mm256_sub_epi16(rows[1], mirrored45))};
    const auto project = [&](int frequency) {
        const __m256i* folded = frequency % 2 == 0 ? sums : differences;
        return Rounded<kForwardColumnShift>(
            _mm256_add_epi32(_mm256_madd_epi16(folded[0], Load(kColumnBasis.words[frequency][0])),
                             _mm256_madd_epi16(folded[1], Load(kColumnBasis.words[frequency][1]))));
    };
    for (int frequency = 0; frequency < 8; frequency += 2) {
        const __m256i both = _mm256_packs_epi32(project(frequency), project(frequency + 1));
        take(frequency, _mm256_permute4x64_epi64(both, 0xD8));
    }
}

void Transform8x8(int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    Transform(source, sourceStride, prediction, predictionStride, [=](int frequency, __m256i values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * frequency), values);
    });
}

// Sixteen levels of `values`, stored at `to`, and all ones in the words of those that are not zero.
struct Quantizer {
    explicit Quantizer(ForwardQuantizer quantizer)
        : bias(_mm256_set1_epi16(quantizer.bias)),
          reciprocal(_mm256_set1_epi16(static_cast<int16_t>(quantizer.reciprocal))) {}

    __m256i Sixteen(__m256i values, int16_t* to) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i biased = _mm256_max_epi16(_mm256_add_epi16(_mm256_abs_epi16(values), bias), zero);
        const __m256i magnitudes = _mm256_mulhi_epu16(biased, reciprocal);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_sign_epi16(magnitudes, values));
        return _mm256_cmpgt_epi16(magnitudes, zero);
    }

    // Bit i for word i of the flags of 32 levels.
    static uint32_t Mask(__m256i first, __m256i second) {
        const __m256i flags = _mm256_packs_epi16(first, second);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(flags, 0xD8)));
    }

    __m256i bias;
    __m256i reciprocal;
};

uint64_t Quantize(int16_t* coefficients, ForwardQuantizer quantizer) {
    const Quantizer quantize(quantizer);
    uint64_t nonZero = 0;
    for (int first = 0; first < 64; first += 32) {
        const __m256i low = quantize.Sixteen(Load(coefficients + first), coefficients + first);
        const __m256i high = quantize.Sixteen(Load(coefficients + first + 16), coefficients + first + 16);
        nonZero |= uint64_t{Quantizer::Mask(low, high)} << first;
    }
    return nonZero;
}

uint64_t TransformQuantize8x8(int16_t* levels, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                              ptrdiff_t predictionStride, ForwardQuantizer quantizer) {
    const Quantizer quantize(quantizer);
    __m256i flags[4];
    Transform(source, sourceStride, prediction, predictionStride, [&](int frequency, __m256i values) {
        flags[frequency / 2] = quantize.Sixteen(values, levels + 8 * frequency);
    });
    return uint64_t{Quantizer::Mask(flags[0], flags[1])} | uint64_t{Quantizer::Mask(flags[2], flags[3])} << 32;
}

void SadsAlongRow4x4(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    for (int position = 0; position < count; position += 16) {
        __m256i sums = _mm256_setzero_si256();
        for (int y = 0; y < 4; ++y) {
            const uint8_t* row = reference + y * referenceStride + position;
            const __m256i candidates =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 8), reinterpret_cast<const __m128i*>(row));
            const __m256i wanted = _mm256_broadcastd_epi32(_mm_loadu_si32(source + y * sourceStride));
            sums = _mm256_add_epi16(sums, _mm256_mpsadbw_epu8(candidates, wanted, 0));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads + position), sums);
    }
}

// Sixteen positions at a time in words; a last part of fewer than sixteen is done again with the sixteen that end
// it, so that nothing beyond the plain loop's samples is read.
void SadsAlongRow2x2(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    const __m256i topLeft = _mm256_set1_epi16(source[0]);
    const __m256i topRight = _mm256_set1_epi16(source[1]);
    const __m256i bottomLeft = _mm256_set1_epi16(source[sourceStride]);
    const __m256i bottomRight = _mm256_set1_epi16(source[sourceStride + 1]);
    const auto widened = [](const uint8_t* at) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    };
    const auto sixteen = [&](int position) {
        const uint8_t* row = reference + position;
        const uint8_t* below = row + referenceStride;
        __m256i sums = _mm256_abs_epi16(_mm256_sub_epi16(widened(row), topLeft));
        sums = _mm256_add_epi16(sums, _mm256_abs_epi16(_mm256_sub_epi16(widened(row + 1), topRight)));
        sums = _mm256_add_epi16(sums, _mm256_abs_epi16(_mm256_sub_epi16(widened(below), bottomLeft)));
        sums = _mm256_add_epi16(sums, _mm256_abs_epi16(_mm256_sub_epi16(widened(below + 1), bottomRight)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads + position), sums);
    };
    int position = 0;
    for (; position + 16 <= count; position += 16) sixteen(position);
    if (position == count) return;
    if (count >= 16) {
        sixteen(count - 16);
        return;
    }
    const uint8_t* below = reference + referenceStride;
    for (; position < count; ++position) {
        sads[position] = static_cast<uint16_t>(std::abs(source[0] - reference[position]) +
                                               std::abs(source[1] - reference[position + 1]) +
                                               std::abs(source[sourceStride] - below[position]) +
                                               std::abs(source[sourceStride + 1] - below[position + 1]));
    }
}

// Each row pair goes through the two halves of the vector, and each half of an eight-sample row through one of the two
// multiple SADs, which give the first three offsets of the row at once.
void SadsOf8x8Around(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* corner,
                     ptrdiff_t stride) {
    __m256i rows[4];
    for (int pair = 0; pair < 4; ++pair) {
        const uint8_t* row = source + 2 * pair * sourceStride;
        rows[pair] = _mm256_set_m128i(_mm_loadu_si64(row + sourceStride), _mm_loadu_si64(row));
    }
    __m256i candidates[9];
    for (int y = 0; y < 9; ++y) {
        const uint8_t* row = corner + y * stride;
        candidates[y] =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + stride), reinterpret_cast<const __m128i*>(row));
    }
    for (int down = 0; down < 3; ++down) {
        __m256i sums = _mm256_setzero_si256();
        for (int pair = 0; pair < 4; ++pair) {
            const __m256i candidate = candidates[2 * pair + down];
            sums = _mm256_add_epi16(sums, _mm256_mpsadbw_epu8(candidate, rows[pair], 0x00));
            sums = _mm256_add_epi16(sums, _mm256_mpsadbw_epu8(candidate, rows[pair], 0x2D));
        }
        const __m128i total = _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        sads[3 * down] = static_cast<uint16_t>(_mm_extract_epi16(total, 0));
        sads[3 * down + 1] = static_cast<uint16_t>(_mm_extract_epi16(total, 1));
        sads[3 * down + 2] = static_cast<uint16_t>(_mm_extract_epi16(total, 2));
    }
}

// As `SadsOf8x8Around`, with a row of four samples in each half of the vector.
void SadsOf4x4Around(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* corner,
                     ptrdiff_t stride) {
    __m256i rows[2];
    for (int pair = 0; pair < 2; ++pair) {
        const uint8_t* row = source + 2 * pair * sourceStride;
        rows[pair] = _mm256_set_m128i(_mm_loadu_si32(row + sourceStride), _mm_loadu_si32(row));
    }
    __m256i candidates[5];
    for (int y = 0; y < 5; ++y) {
        const uint8_t* row = corner + y * stride;
        candidates[y] = _mm256_set_m128i(_mm_loadu_si64(row + stride), _mm_loadu_si64(row));
    }
    for (int down = 0; down < 3; ++down) {
        const __m256i sums = _mm256_add_epi16(_mm256_mpsadbw_epu8(candidates[down], rows[0], 0x00),
                                              _mm256_mpsadbw_epu8(candidates[2 + down], rows[1], 0x00));
        const __m128i total = _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        sads[3 * down] = static_cast<uint16_t>(_mm_extract_epi16(total, 0));
        sads[3 * down + 1] = static_cast<uint16_t>(_mm_extract_epi16(total, 1));
        sads[3 * down + 2] = static_cast<uint16_t>(_mm_extract_epi16(total, 2));
    }
}

// All ones in the words that are at most `threshold`.
__m256i AtMost(const uint16_t* values, __m256i threshold) {
    return _mm256_cmpeq_epi16(_mm256_max_epu16(Load(values), threshold), threshold);
}

// The sums of the pairs of neighbouring samples of 32.
__m256i PairSums(const uint8_t* row) {
    return _mm256_maddubs_epi16(Load(row), _mm256_set1_epi8(1));
}

void AverageSquares2(uint8_t* target, const uint8_t* source, ptrdiff_t stride, int count) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const uint8_t* row = source + 2 * x;
        const __m256i sums =
            _mm256_add_epi16(_mm256_add_epi16(PairSums(row), PairSums(row + stride)), _mm256_set1_epi16(2));
        const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(sums, 2), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
    for (; x < count; ++x) {
        const uint8_t* square = source + 2 * x;
        target[x] = static_cast<uint8_t>((square[0] + square[1] + square[stride] + square[stride + 1] + 2) >> 2);
    }
}

void AverageSquares4(uint8_t* target, const uint8_t* source, ptrdiff_t stride, int count) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const uint8_t* row = source + 4 * x;
        const __m256i pairs =
            _mm256_add_epi16(_mm256_add_epi16(PairSums(row), PairSums(row + stride)),
                             _mm256_add_epi16(PairSums(row + 2 * stride), PairSums(row + 3 * stride)));
        const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)), _mm256_set1_epi32(8));
        const __m256i words = _mm256_packs_epi32(_mm256_srli_epi32(sums, 4), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
        // Four samples in the first word of each half.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + x),
                         _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    }
    for (; x < count; ++x) {
        const uint8_t* square = source + 4 * x;
        int sum = 8;
        for (int i = 0; i < 16; ++i) sum += square[i / 4 * stride + i % 4];
        target[x] = static_cast<uint8_t>(sum >> 4);
    }
}

uint16_t Least(const uint16_t* values, int count) {
    __m256i least = _mm256_set1_epi16(-1);
    int i = 0;
    for (; i + 16 <= count; i += 16) least = _mm256_min_epu16(least, Load(values + i));
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    auto result = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(half)));
    for (; i < count; ++i) result = std::min(result, values[i]);
    return result;
}

// The sum of the sixteen words.
int SumOfWords(__m256i words) {
    const __m256i pairs = _mm256_madd_epi16(words, _mm256_set1_epi16(1));
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    return _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_srli_epi64(quarter, 32)));
}

// Sixty-four values between looks at the count so far.
int CountAtMost(const uint16_t* values, int count, uint16_t threshold, int limit) {
    const __m256i atMost = _mm256_set1_epi16(static_cast<int16_t>(threshold));
    __m256i counts = _mm256_setzero_si256();
    int i = 0;
    while (i + 64 <= count) {
        for (const int end = i + 64; i < end; i += 16) counts = _mm256_sub_epi16(counts, AtMost(values + i, atMost));
        if (const int passing = SumOfWords(counts); passing > limit) return passing;
    }
    for (; i + 16 <= count; i += 16) counts = _mm256_sub_epi16(counts, AtMost(values + i, atMost));
    int passing = SumOfWords(counts);
    for (; i < count; ++i) passing += values[i] <= threshold ? 1 : 0;
    return passing;
}

int FindAtMost(const uint16_t* values, int count, uint16_t threshold, uint16_t* indexes) {
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(threshold));
    int found = 0;
    int i = 0;
    // Sixty-four at a time, whose loop over the passing ones ends less often than one over sixteen.
    for (; i + 64 <= count; i += 64) {
        uint64_t mask = 0;
        for (int half = 0; half < 2; ++half) {
            const uint16_t* from = values + i + 32 * half;
            const __m256i bytes = _mm256_packs_epi16(AtMost(from, limit), AtMost(from + 16, limit));
            const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(bytes, 0xD8)));
            mask |= uint64_t{bits} << (32 * half);
        }
        for (; mask != 0; mask &= mask - 1) indexes[found++] = static_cast<uint16_t>(i + std::countr_zero(mask));
    }
    for (; i + 16 <= count; i += 16) {
        // Two bits a word; the lower of each pair is kept.
        auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(AtMost(values + i, limit))) & 0x55555555u;
        for (; mask != 0; mask &= mask - 1) indexes[found++] = static_cast<uint16_t>(i + std::countr_zero(mask) / 2);
    }
    for (; i < count; ++i) {
        if (values[i] <= threshold) indexes[found++] = static_cast<uint16_t>(i);
    }
    return found;
}

}  // namespace

const EncodingKernels kAvx2EncodingKernels = {
    .transform8x8 = Transform8x8,
    .quantize = Quantize,
    .transformQuantize8x8 = TransformQuantize8x8,
    .sadsAlongRow4x4 = SadsAlongRow4x4,
    .sadsAlongRow2x2 = SadsAlongRow2x2,
    .sadsOf8x8Around = SadsOf8x8Around,
    .sadsOf4x4Around = SadsOf4x4Around,
    .averageSquares = {AverageSquares2, AverageSquares4},
    .least = Least,
    .countAtMost = CountAtMost,
    .findAtMost = FindAtMost,
};

}  // namespace primitives::vc1
