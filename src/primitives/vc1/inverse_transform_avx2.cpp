// A vector holds one row as eight 32-bit values. Both passes multiply pairs of 16-bit values, so nothing is transposed.
#include "primitives/rows_avx2.h"
#include "primitives/vc1/inverse_transform.h"

namespace primitives::vc1 {
namespace {

// Sixteen levels at a time. The low 16 bits of each product are kept, as the cast in the plain
// version does. The sign comes from the level and not from the product, and a zero level gets no
// `deadZone`, so it stays zero.
void Dequantize(int16_t* levels, int step, int deadZone) {
    for (int i = 0; i < 64; i += 16) {
        auto* rows = reinterpret_cast<__m256i*>(levels + i);
        const __m256i values = _mm256_loadu_si256(rows);
        const Words scaled = _mm256_mullo_epi16(values, Words(step));
        _mm256_storeu_si256(rows, scaled + _mm256_sign_epi16(Words(deadZone), values));
    }
}

// Two neighbouring basis functions, interleaved.
struct alignas(32) BasisPair {
    // For position x, entry 2x belongs to the even function and entry 2x + 1 to the odd one. The
    // alignment is what `_mm256_load_si256` in `TransformRow` requires.
    int16_t values[16];
};

// The basis table rearranged at compile time for `_mm256_madd_epi16`. Pair 0 of the eight-point
// transform starts 12, 16, 12, 15, 12, 9. With four points only the first eight entries are filled
// and the rest stay zero.
template <int kPoints>
struct BasisPairs {
    BasisPair pairs[kPoints / 2] = {};

    constexpr BasisPairs() {
        for (int u = 0; u < kPoints; ++u) {
            for (int x = 0; x < kPoints; ++x) pairs[u / 2].values[2 * x + u % 2] = Basis<kPoints>(u, x);
        }
    }
};

// The row's transform before its final shift.
template <int kWidth>
__m256i TransformRow(const int16_t* row) {
    static constexpr BasisPairs<kWidth> kBasis;
    // Rounding for the shift by 3 that `RowPair` applies. In a row four wide, the upper four lanes
    // keep just this 4, which the shift turns into 0, so they add no residual later.
    __m256i sum = _mm256_set1_epi32(4);
    for (int i = 0; i < kWidth / 2; ++i) {
        // Coefficients 2i and 2i + 1 go into every 32-bit lane, so that lane x gains both of their
        // products for position x in one multiply-add.
        const __m256i pair = _mm256_broadcastd_epi32(_mm_loadu_si32(row + 2 * i));
        const __m256i basis = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBasis.pairs[i].values));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pair, basis));
    }
    return sum;
}

// Two rows of the first pass, interleaved, and their share in row `y` of the second.
template <int kWidth, int kHeight, int kFirst, int kSecond>
struct RowPair {
    // In each 32-bit lane, which is one column, the low word comes from row `kFirst` and the high
    // word from row `kSecond`.
    __m256i values;

    // Shifts and packs in one step. The first sum moves right by 3; the second moves left by 13,
    // which puts its value after the same shift by 3 into the high word. A sum of 196 leaves 24 in
    // either place. The right shift may be a logical one, because the blend takes only the low
    // word from it.
    explicit RowPair(const int16_t* coefficients)
        : values(_mm256_blend_epi16(_mm256_srli_epi32(TransformRow<kWidth>(coefficients + 8 * kFirst), 3),
                                    _mm256_slli_epi32(TransformRow<kWidth>(coefficients + 8 * kSecond), 16 - 3),
                                    0xAA)) {}

    __m256i ShareIn(int y) const {
        return _mm256_madd_epi16(values, WordPair(Basis<kHeight>(kFirst, y), Basis<kHeight>(kSecond, y)));
    }
};

// Calls `put(upper, lower, words)` for each two rows that mirror each other, with one in each half of `words`. With
// `kTopRows`, the coefficients of an 8x8 block below its first four rows are zero, and add nothing.
template <int kWidth, int kHeight, class Put, bool kTopRows = false>
[[gnu::always_inline]] inline void Transform(int16_t* coefficients, Put put) {
    // Even basis functions read the same from both ends of a column, and odd ones change sign. So
    // half the rows are computed: row y is `even` + `odd`, and its mirror row is `even` - `odd`.
    __m256i even[kHeight / 2];
    __m256i odd[kHeight / 2];
    const RowPair<kWidth, kHeight, 0, 2> lowEven(coefficients);
    const RowPair<kWidth, kHeight, 1, 3> lowOdd(coefficients);
#pragma GCC unroll 4
    for (int y = 0; y < kHeight / 2; ++y) {
        // The rounding goes into the even part, which enters both mirrored rows with a plus sign.
        // In the odd part it would cancel in one of them.
        even[y] = _mm256_add_epi32(lowEven.ShareIn(y), _mm256_set1_epi32(64));
        odd[y] = lowOdd.ShareIn(y);
    }
    if constexpr (kHeight == 8 && !kTopRows) {
        const RowPair<kWidth, kHeight, 4, 6> highEven(coefficients);
        const RowPair<kWidth, kHeight, 5, 7> highOdd(coefficients);
#pragma GCC unroll 4
        for (int y = 0; y < kHeight / 2; ++y) {
            even[y] = _mm256_add_epi32(even[y], highEven.ShareIn(y));
            odd[y] = _mm256_add_epi32(odd[y], highOdd.ShareIn(y));
        }
    }
#pragma GCC unroll 4
    for (int y = 0; y < kHeight / 2; ++y) {
        // Safe to clear here, since every `RowPair` has read its rows by now. Each store covers
        // two rows of eight, so the loop clears the whole block, including the rows that
        // `kTopRows` skipped.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 16 * y), _mm256_setzero_si256());
        const __m256i upper = _mm256_add_epi32(even[y], odd[y]);
        // Adds 1 for a height of eight and 0 for four, which gives the lower rows of an
        // eight-point column their rounding of 65.
        const __m256i lower = _mm256_add_epi32(_mm256_sub_epi32(even[y], odd[y]), _mm256_set1_epi32(kHeight / 8));
        // The pack works within 128-bit halves and leaves the quarters as upper, lower, upper,
        // lower. The permutation below swaps the middle two, so that each half is one whole row.
        const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(upper, 7), _mm256_srai_epi32(lower, 7));
        put(y, kHeight - 1 - y, _mm256_permute4x64_epi64(words, 0b11'01'10'00));
    }
}

template <int kWidth>
void AddRows(uint8_t* upper, uint8_t* lower, __m256i residual) {
    // Saturation at 16 bits does no harm: a sum that reaches the limit would be clipped to 0 or
    // 255 by the pack anyway.
    const __m256i sum = _mm256_adds_epi16(WidenLow(LoadRows<kWidth>(upper, lower)), residual);
    StoreRows<kWidth>(upper, lower, _mm256_packus_epi16(sum, sum));
}

template <int kWidth, int kHeight>
void Add(uint8_t* block, ptrdiff_t stride, int16_t* coefficients) {
    Transform<kWidth, kHeight>(coefficients, [=](int upper, int lower, __m256i words) {
        AddRows<kWidth>(block + upper * stride, block + lower * stride, words);
    });
}

void AddTopRows8x8(uint8_t* block, ptrdiff_t stride, int16_t* coefficients) {
    // The lambda has a name because `kTopRows` comes after the type of `put` in the template's
    // parameters, so that type must be written out.
    const auto put = [=](int upper, int lower, __m256i words) {
        AddRows<8>(block + upper * stride, block + lower * stride, words);
    };
    Transform<8, 8, decltype(put), true>(coefficients, put);
}

template <int kWidth, int kHeight>
void AddDc(uint8_t* block, ptrdiff_t stride, int dc) {
    const int residual = FlatResidual<kWidth, kHeight>(dc);
    // `FlatResidual` narrows its first pass to 16 bits before scaling it by at most 17 / 128, so
    // the residual and its negative both fit a word.
    const __m128i plus = _mm_set1_epi16(static_cast<int16_t>(residual));
    const __m128i minus = _mm_set1_epi16(static_cast<int16_t>(-residual));
    // The unsigned pack turns negative values into 0, so at least one of `up` and `down` is zero.
    // For a residual of -5, `up` is 0 and `down` is 5, and a sample of 3 ends at 0 through the
    // saturating subtraction.
    const __m128i up = _mm_packus_epi16(plus, plus);
    const __m128i down = _mm_packus_epi16(minus, minus);
    for (int y = 0; y < kHeight; ++y, block += stride) {
        StoreRow<kWidth>(block, _mm_subs_epu8(_mm_adds_epu8(LoadRow<kWidth>(block), up), down));
    }
}

void Transform8x8(int16_t* samples, ptrdiff_t stride, int16_t* coefficients) {
    Transform<8, 8>(coefficients, [=](int upper, int lower, __m256i words) {
        // The width counts bytes here: 16 of them are eight samples.
        StoreRows<16>(samples + upper * stride, samples + lower * stride, words);
    });
}

void PutRows(uint8_t* block, ptrdiff_t stride, const int16_t* samples, ptrdiff_t sampleStride, int rows, int offset) {
    // Rows are read and written in pairs, which is why `rows` must be even.
    for (int y = 0; y < rows; y += 2, block += 2 * stride, samples += 2 * sampleStride) {
        const __m256i words = _mm256_adds_epi16(LoadRows<16>(samples, samples + sampleStride), Words(offset));
        StoreRows<8>(block, block + stride, _mm256_packus_epi16(words, words));
    }
}

}  // namespace

// Constant initialization makes the table usable even while other static objects are being set up.
// The `add` and `addDc` entries follow the order of `TransformType`, which indexes them.
constinit const InverseTransformKernels kAvx2InverseTransformKernels = {
    .dequantize = Dequantize,
    .add = {Add<8, 8>, Add<8, 4>, Add<4, 8>, Add<4, 4>},
    .addDc = {AddDc<8, 8>, AddDc<8, 4>, AddDc<4, 8>, AddDc<4, 4>},
    .addTopRows8x8 = AddTopRows8x8,
    .transform8x8 = Transform8x8,
    .putRows = PutRows,
};

}  // namespace primitives::vc1
