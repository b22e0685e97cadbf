/*
 * Transforms 8x8 blocks in both directions with AVX2. A row pass handles two rows per call and
 * leaves 16-bit values, interleaved so that the column pass can again multiply and add
 * neighbouring pairs. Symmetry halves the work: the inverse takes mirrored outputs from the sum
 * and difference of an even and an odd half, while the forward transform folds mirrored inputs
 * before weighting them. The whole of `block` is read before it is written, so a transform can
 * work in place.
 */
#include <immintrin.h>

#include "primitives/block8x8/dct.h"

// A vector holds two rows, one a lane. Multiply-adds on pairs of values do both passes without a transposition.
namespace primitives {
namespace {

using namespace dct;

struct Weights {
    // `Weigh` uses an aligned load, which faults on an address that is not a multiple of 32.
    alignas(32) int16_t values[16];
};

// For the row pass: the four 32-bit sums of a lane take the pairs weight(0, 0..1) to weight(3, 0..1).
template <class Weight>
consteval Weights RowWeights(Weight weight) {
    Weights weights{};
    for (int i = 0; i < 16; ++i) weights.values[i] = weight(i / 2 % 4, i % 2);
    return weights;
}

// Holds x = 0 to 3 only. At 7 - x the basis value is the same for even k and negated for odd k, so
// `InverseRows` gets outputs 4 to 7 without further weights.
template <int kFirst, int kSecond>
constexpr Weights kInverseRow = RowWeights([](int x, int which) { return kBasis[which == 0 ? kFirst : kSecond][x]; });
template <int kParity, int kX>
constexpr Weights kForwardRow = RowWeights([](int k, int which) { return kBasis[2 * k + kParity][kX + which]; });
template <int16_t kFirst, int16_t kSecond>
constexpr Weights kPair = RowWeights([](int, int which) { return which == 0 ? kFirst : kSecond; });

__m256i Weigh(__m256i pairs, const Weights& weights) {
    return _mm256_madd_epi16(pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights.values)));
}

__m256i Rounded(__m256i a, __m256i b, int shift) {
    return _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_set1_epi32(1 << (shift - 1)));
}

__m256i Pack(__m256i a, __m256i b, int shift) {
    return _mm256_packs_epi32(_mm256_srai_epi32(a, shift), _mm256_srai_epi32(b, shift));
}

// Values `first` and `second` of each row, four times.
__m256i RepeatPair(__m256i rows, int first, int second) {
    // Each 32-bit group picks the two bytes of `first` and then those of `second`. For 0 and 2 the
    // control is 0x05040100, that is bytes 0, 1, 4 and 5.
    return _mm256_shuffle_epi8(rows, _mm256_set1_epi32(0x01000100 + 0x0202 * first + 0x02020000 * second));
}

// Eight pairs, each of one value of both rows.
__m256i InterleaveRows(__m256i rows) {
    // Byte shuffles cannot cross lanes, so 0xD8 first gathers the left halves of both rows in the
    // low lane and the right halves in the high one. The pairs then run from column 0 to 7.
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(rows, 0xD8), _mm256_broadcastsi128_si256(order));
}

__m256i LoadRows(const int16_t* block, int low, int high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + 8 * high),
                               reinterpret_cast<const __m128i*>(block + 8 * low));
}

__m256i LoadRows(const uint8_t* samples, ptrdiff_t stride, int low, int high) {
    return _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(_mm_loadu_si64(samples + low * stride), _mm_loadu_si64(samples + high * stride)));
}

// Rows 0 and 1, 2 and 3, and so on.
struct Block {
    __m256i rows[4];
};

void Store(const Block& result, int16_t* block) {
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * i), result.rows[i]);
}

// The row pass of two rows, interleaved for the column pass.
__m256i InverseRows(__m256i rows) {
    // The rounding term goes into the even half alone, from where it reaches both the sum and the
    // difference exactly once. A row with only a first coefficient of 80 gives (80 * 16384 + 1024)
    // >> 11 = 640 in all eight places.
    const __m256i even = Rounded(Weigh(RepeatPair(rows, 0, 2), kInverseRow<0, 2>),
                                 Weigh(RepeatPair(rows, 4, 6), kInverseRow<4, 6>), kRowShift);
    const __m256i odd = _mm256_add_epi32(Weigh(RepeatPair(rows, 1, 3), kInverseRow<1, 3>),
                                         Weigh(RepeatPair(rows, 5, 7), kInverseRow<5, 7>));
    const __m256i results = Pack(_mm256_add_epi32(even, odd), _mm256_sub_epi32(even, odd), kRowShift);  // 0123 7654
    // After the 0xD8 permutation the high lane holds outputs 7 down to 4 of both rows, so the
    // second half of this order reverses as well as interleaves.
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,        //
                                           6, 7, 14, 15, 4, 5, 12, 13, 2, 3, 10, 11, 0, 1, 8, 9);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(results, 0xD8), order);
}

[[gnu::always_inline]] inline Block InverseOf(const int16_t* block) {
    const __m256i rows02 = InverseRows(LoadRows(block, 0, 2));
    const __m256i rows46 = InverseRows(LoadRows(block, 4, 6));
    const __m256i rows13 = InverseRows(LoadRows(block, 1, 3));
    const __m256i rows57 = InverseRows(LoadRows(block, 5, 7));

    __m256i sums[8];
    // Each 32-bit sum belongs to one column, so a call yields rows `kY` and 7 - `kY` in full. The
    // 640 of a lone DC coefficient of 80 becomes (640 * 16384 + 2^19) >> 20 = 10.
    const auto mirroredRows = [&]<int kY>() {
        const __m256i even = Rounded(Weigh(rows02, kPair<kBasis[0][kY], kBasis[2][kY]>),
                                     Weigh(rows46, kPair<kBasis[4][kY], kBasis[6][kY]>), kColumnShift);
        const __m256i odd = _mm256_add_epi32(Weigh(rows13, kPair<kBasis[1][kY], kBasis[3][kY]>),
                                             Weigh(rows57, kPair<kBasis[5][kY], kBasis[7][kY]>));
        sums[kY] = _mm256_add_epi32(even, odd);
        sums[7 - kY] = _mm256_sub_epi32(even, odd);
    };
    mirroredRows.operator()<0>();
    mirroredRows.operator()<1>();
    mirroredRows.operator()<2>();
    mirroredRows.operator()<3>();

    Block result;
    for (int i = 0; i < 4; ++i)
        result.rows[i] = _mm256_permute4x64_epi64(Pack(sums[2 * i], sums[2 * i + 1], kColumnShift), 0xD8);
    return result;
}

template <bool kAdd>
[[gnu::always_inline]] inline void StoreSamples(Block values, uint8_t* samples, ptrdiff_t stride) {
    for (int i = 0; i < 4; i += 2, samples += 4 * stride) {
        if constexpr (kAdd) {
            // The saturating addition keeps large values from wrapping: 32767 plus a sample of 200
            // stays 32767 and is clipped to 255 below.
            values.rows[i] = _mm256_adds_epi16(values.rows[i], LoadRows(samples, stride, 0, 1));
            values.rows[i + 1] = _mm256_adds_epi16(values.rows[i + 1], LoadRows(samples, stride, 2, 3));
        }
        // Packing works by lane: the low one receives rows 0 and 2 of this group of four, the high
        // one rows 1 and 3.
        const __m256i bytes = _mm256_packus_epi16(values.rows[i], values.rows[i + 1]);
        const __m128i evenRows = _mm256_castsi256_si128(bytes);
        const __m128i oddRows = _mm256_extracti128_si256(bytes, 1);
        _mm_storeu_si64(samples, evenRows);
        _mm_storeu_si64(samples + stride, oddRows);
        _mm_storeu_si64(samples + 2 * stride, _mm_unpackhi_epi64(evenRows, evenRows));
        _mm_storeu_si64(samples + 3 * stride, _mm_unpackhi_epi64(oddRows, oddRows));
    }
}

void Inverse(int16_t* block) {
    Store(InverseOf(block), block);
}

template <bool kAdd>
void InverseInto(int16_t* block, uint8_t* samples, ptrdiff_t stride) {
    const Block values = InverseOf(block);
    const __m256i zero = _mm256_setzero_si256();
    Store({zero, zero, zero, zero}, block);
    StoreSamples<kAdd>(values, samples, stride);
}

void AddConstant(int value, uint8_t* samples, ptrdiff_t stride) {
    // Saturating `value` to 16 bits changes no result, since anything beyond 255 in either
    // direction already drives every sample to 0 or 255.
    const __m256i rows = _mm256_packs_epi32(_mm256_set1_epi32(value), _mm256_set1_epi32(value));
    StoreSamples<true>({rows, rows, rows, rows}, samples, stride);
}

// The row pass of two rows.
__m256i ForwardRows(__m256i rows) {
    const __m256i reversal =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
    const __m256i mirrored = _mm256_shuffle_epi8(rows, reversal);
    // The first four values of each lane of `folded` suffice: 0x00 repeats values 0 and 1, 0x55
    // values 2 and 3. The sums give the even coefficients and the differences the odd ones.
    const auto half = [&]<int kParity>(__m256i folded) {
        return Rounded(Weigh(_mm256_shuffle_epi32(folded, 0x00), kForwardRow<kParity, 0>),
                       Weigh(_mm256_shuffle_epi32(folded, 0x55), kForwardRow<kParity, 2>), kRowShift);
    };
    const __m256i results = Pack(half.operator()<0>(_mm256_add_epi16(rows, mirrored)),
                                 half.operator()<1>(_mm256_sub_epi16(rows, mirrored)), kRowShift);
    return _mm256_unpacklo_epi16(results, _mm256_srli_si256(results, 8));  // From 0246 1357.
}

// `rows(a, b)` gives two rows of the input.
template <class Rows>
void ForwardFrom(const Rows& rows, int16_t* block) {
    const __m256i rows01 = ForwardRows(rows(0, 1));
    // Loaded in descending order so that, lane by lane, row 0 meets row 7 and row 1 meets row 6.
    // Inputs of at least -256 keep a row coefficient at or above -64 * 256 = -16384, so the sum of
    // two reaches -32768 at the lowest and does not wrap.
    const __m256i rows76 = ForwardRows(rows(7, 6));
    const __m256i rows23 = ForwardRows(rows(2, 3));
    const __m256i rows54 = ForwardRows(rows(5, 4));
    const __m256i outer[2] = {InterleaveRows(_mm256_add_epi16(rows01, rows76)),
                              InterleaveRows(_mm256_sub_epi16(rows01, rows76))};
    const __m256i inner[2] = {InterleaveRows(_mm256_add_epi16(rows23, rows54)),
                              InterleaveRows(_mm256_sub_epi16(rows23, rows54))};

    const auto row = [&]<int kK>() {
        return Rounded(Weigh(outer[kK % 2], kPair<kBasis[kK][0], kBasis[kK][1]>),
                       Weigh(inner[kK % 2], kPair<kBasis[kK][2], kBasis[kK][3]>), kColumnShift);
    };
    const auto twoRows = [&]<int kK>() {
        return _mm256_permute4x64_epi64(
            Pack(row.template operator()<kK>(), row.template operator()<kK + 1>(), kColumnShift), 0xD8);
    };
    Store({twoRows.template operator()<0>(), twoRows.template operator()<2>(), twoRows.template operator()<4>(),
           twoRows.template operator()<6>()},
          block);
}

void Forward(int16_t* block) {
    ForwardFrom([&](int low, int high) { return LoadRows(block, low, high); }, block);
}

void ForwardSamples(const uint8_t* samples, ptrdiff_t stride, int16_t* block) {
    ForwardFrom([&](int low, int high) { return LoadRows(samples, stride, low, high); }, block);
}

void ForwardDifference(const uint8_t* samples, ptrdiff_t stride, const uint8_t* prediction, ptrdiff_t predictionStride,
                       int16_t* block) {
    const auto rows = [&](int low, int high) {
        return _mm256_sub_epi16(LoadRows(samples, stride, low, high),
                                LoadRows(prediction, predictionStride, low, high));
    };
    ForwardFrom(rows, block);
}

}  // namespace

const DctKernels kAvx2DctKernels = {Inverse, InverseInto<false>, InverseInto<true>, AddConstant,
                                    Forward, ForwardSamples,     ForwardDifference};

}  // namespace primitives
