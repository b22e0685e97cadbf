// Every kernel works on two blocks of up to eight samples across, one in each half of a vector.
#include "primitives/rows_avx2.h"
#include "primitives/vc1/interpolation.h"

namespace primitives::vc1 {
namespace {

using Source = BlockPair<const uint8_t>;
using Target = BlockPair<uint8_t>;

// `kCount` bytes from column `x` of each block's row `y`.
template <int kCount>
__m256i Load(const Source& source, ptrdiff_t y, int x = 0) {
    // Both blocks share one stride. `y` and `x` may be negative, as the bicubic filters start one
    // row or column before the block.
    return LoadRows<kCount>(source.first + y * source.stride + x, source.second + y * source.stride + x);
}

template <int kWidth, bool kAverage>
void StoreBytes(uint8_t* target, __m128i bytes) {
    // `_mm_avg_epu8` gives (a + b + 1) >> 1, the same rounding up as in the plain kernels. The
    // bytes are already clamped here, as that order requires.
    StoreRow<kWidth>(target, kAverage ? _mm_avg_epu8(bytes, LoadRow<kWidth>(target)) : bytes);
}

// A `kWidth` of 16 stands for two blocks that lie side by side.
template <int kWidth, bool kAverage>
void Store(const Target& target, ptrdiff_t y, __m256i words) {
    // The unsigned saturation of the pack is the clamp to 0-255, so callers may pass words that
    // are negative or above 255. The first block's eight samples land in the lower half of the
    // bytes, the second's in the upper.
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    StoreBytes<kWidth, kAverage>(target.first + y * target.stride, bytes);
    if constexpr (kWidth < 16) {
        StoreBytes<kWidth, kAverage>(target.second + y * target.stride, _mm_unpackhi_epi64(bytes, bytes));
    }
}

template <int kWidth, bool kAverage>
void Copy(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride, int height) {
    // Rows go in groups of four, so the height must be a multiple of 4: a height of 6 would write
    // 8 rows.
    for (int y = 0; y < height; y += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i, target += targetStride, source += sourceStride) {
            StoreBytes<kWidth, kAverage>(target, LoadRow<kWidth>(source));
        }
    }
}

// Each of eight bytes from `first` on, followed by its right neighbour.
__m256i NeighbourPairs(__m256i bytes, char first) {
    // The shuffle works within each half of the vector, so the blocks stay apart. With `first` = 2
    // the pairs are 2-3, 3-4 and so on up to 9-10, so bytes up to `first` + 8 have to be loaded.
    const __m128i order = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
    return _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(_mm_add_epi8(order, _mm_set1_epi8(first))));
}

// A bicubic filter on bytes, with its rounding and shift.
class ByteFilter {
public:
    // `roundDown` is taken off the rounding half: callers pass RNDCTRL for a horizontal pass and 1
    // - RNDCTRL for a vertical one, which matches the opposite signs in `BicubicSample`.
    ByteFilter(const BicubicFilter& filter, int shift, int roundDown)
        : near_(FactorPair(filter.taps[0], filter.taps[1])),
          far_(FactorPair(filter.taps[2], filter.taps[3])),
          bias_((1 << (shift - 1)) - roundDown),
          shift_(_mm_cvtsi32_si128(shift)) {}

    // From the interleaved samples of the first two taps and of the last two.
    __m256i operator()(__m256i near, __m256i far) const {
        // Signed words are wide enough: with taps -4, 53, 18, -3 the sum lies between -7 * 255 =
        // -1785 and 71 * 255 = 18105, before a bias of at most 32. It can be negative, hence the
        // arithmetic shift.
        const Words sum = bias_ + _mm256_maddubs_epi16(near, near_) + _mm256_maddubs_epi16(far, far_);
        return _mm256_sra_epi16(sum, shift_);
    }

private:
    __m256i near_;
    __m256i far_;
    Words bias_;
    __m128i shift_;
};

template <int kWidth, bool kAverage>
void BicubicAcross(Target target, Source source, int height, Phase phase) {
    const BicubicFilter& across = kBicubicFilters[phase.x];
    const ByteFilter filter(across, across.shift, phase.rounding);
    for (int y = 0; y < height; ++y) {
        // Loading from column -1 puts sample x - 1 at byte x. The pairs from byte 0 are then
        // samples x - 1 and x, for the first two taps, and those from byte 2 are x + 1 and x + 2,
        // for the last two.
        const __m256i row = Load<16>(source, y, -1);
        Store<kWidth, kAverage>(target, y, filter(NeighbourPairs(row, 0), NeighbourPairs(row, 2)));
    }
}

template <int kWidth, bool kAverage>
void BicubicDown(Target target, Source source, int height, Phase phase) {
    const BicubicFilter& down = kBicubicFilters[phase.y];
    const ByteFilter filter(down, down.shift, 1 - phase.rounding);
    // Rows are interleaved in pairs, and each pair serves twice: as the far one for row y, and as
    // the near one for row y + 2. `middle` holds it for the row between, so that the loop loads
    // just one new row each time.
    __m256i last = Load<8>(source, 1);
    __m256i near = _mm256_unpacklo_epi8(Load<8>(source, -1), Load<8>(source, 0));
    __m256i middle = _mm256_unpacklo_epi8(Load<8>(source, 0), last);
    for (int y = 0; y < height; ++y) {
        const __m256i next = Load<8>(source, y + 2);
        const __m256i far = _mm256_unpacklo_epi8(last, next);
        Store<kWidth, kAverage>(target, y, filter(near, far));
        near = middle;
        middle = far;
        last = next;
    }
}

template <int kWidth, bool kAverage>
void BicubicBothWays(Target target, Source source, int height, Phase phase) {
    const BicubicFilter& across = kBicubicFilters[phase.x];
    const BicubicFilter& down = kBicubicFilters[phase.y];
    // The vertical filter runs first, with the reduced shift of `BicubicSample`, and its words go
    // on unclamped. Clamping them would change the result.
    const ByteFilter filter(down, across.shift + down.shift - 7, 1 - phase.rounding);
    const __m256i nearTaps = WordPair(across.taps[0], across.taps[1]);
    const __m256i farTaps = WordPair(across.taps[2], across.taps[3]);
    const __m256i bias = _mm256_set1_epi32(64 - phase.rounding);
    // Every other sample of the row.
    const auto filterAcross = [&](__m256i near, __m256i far) {
        // The products need 32 bits: at phase 2 both ways a word from the first pass can reach
        // 4590 >> 1 = 2295, and 18 * 2295 = 41310 no longer fits a signed word.
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(near, nearTaps), _mm256_madd_epi16(far, farTaps));
        return _mm256_add_epi32(sum, bias);
    };

    __m256i a = Load<16>(source, -1, -1);
    __m256i b = Load<16>(source, 0, -1);
    __m256i c = Load<16>(source, 1, -1);
    for (int y = 0; y < height; ++y) {
        const __m256i d = Load<16>(source, y + 2, -1);
        // `low` gets columns -1 to 6 and `high` columns 7 to 14, of which the second pass uses
        // those up to 9.
        const __m256i low = filter(_mm256_unpacklo_epi8(a, b), _mm256_unpacklo_epi8(c, d));
        const __m256i high = filter(_mm256_unpackhi_epi8(a, b), _mm256_unpackhi_epi8(c, d));
        // Words are one column apart, so a shift of 4 bytes moves two columns on. For sample 0 the
        // near pair is columns -1 and 0, and the far pair 1 and 2; sample 1 starts one word later,
        // hence the shifts by 2 and 6.
        const __m256i even = filterAcross(low, _mm256_alignr_epi8(high, low, 4));
        const __m256i odd = filterAcross(_mm256_alignr_epi8(high, low, 2), _mm256_alignr_epi8(high, low, 6));
        // Even samples belong in the low word of each 32 bits and odd ones in the high word.
        // Shifting left by 9 puts the odd sum, already divided by 128, straight into the high
        // word; the bits lost at the top don't matter, as the quotient fits a word.
        Store<kWidth, kAverage>(target, y,
                                _mm256_blend_epi16(_mm256_srai_epi32(even, 7), _mm256_slli_epi32(odd, 16 - 7), 0xAA));
        a = b;
        b = c;
        c = d;
    }
}

template <int kWidth, bool kAverage>
void Bicubic(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride, int height,
             Phase phase) {
    // `Copy` takes the whole block, so this has to come before the height is halved.
    if (phase.x == 0 && phase.y == 0) return Copy<kWidth, kAverage>(target, targetStride, source, sourceStride, height);

    // The left and right halves of a wide block; the upper and lower halves of a narrow one.
    if constexpr (kWidth == 8) height /= 2;
    // For a narrow block of 16 rows the second part starts at row 8, and both parts are filtered
    // together in 8 steps. `height` is already halved here.
    const Target to{target, target + (kWidth == 8 ? height * targetStride : 8), targetStride};
    const Source from{source, source + (kWidth == 8 ? height * sourceStride : 8), sourceStride};
    if (phase.y == 0) return BicubicAcross<kWidth, kAverage>(to, from, height, phase);
    if (phase.x == 0) return BicubicDown<kWidth, kAverage>(to, from, height, phase);
    BicubicBothWays<kWidth, kAverage>(to, from, height, phase);
}

// Two blocks side by side, at a phase of a half or no sample each way, as half-sample luma vectors give: the weights
// are equal, so that the filter is an average of two or four samples.
template <bool kAverage>
void BilinearHalves16(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                      int height, Phase phase) {
    const auto put = [&](int y, __m128i bytes) {
        uint8_t* row = target + y * targetStride;
        StoreRow<16>(row, kAverage ? _mm_avg_epu8(bytes, LoadRow<16>(row)) : bytes);
    };
    const auto row = [&](int y, int x) { return LoadRow<16>(source + y * sourceStride + x); };
    // At least one of the two phases must be 2. With both 0 this branch would average with the row
    // below, so `Bilinear` keeps that case away.
    if (phase.x == 0 || phase.y == 0) {
        // (8a + 8b + 8 - RNDCTRL) >> 4: the rounded average, or the truncated one.
        const ptrdiff_t step = phase.x != 0 ? 1 : sourceStride;
        const __m128i one = _mm_set1_epi8(static_cast<char>(phase.rounding));
        for (int y = 0; y < height; ++y) {
            const __m128i a = row(y, 0);
            const __m128i b = LoadRow<16>(source + y * sourceStride + step);
            // `_mm_avg_epu8` rounds up, and the lowest bit of a ^ b tells whether it did. For 3
            // and 4 it gives 4; with RNDCTRL 1 the bit is taken off, leaving 3, as (24 + 32 + 7)
            // >> 4 does.
            put(y, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one)));
        }
        return;
    }
    // (4 (a + b + c + d) + 8 - RNDCTRL) >> 4 = (a + b + c + d + 2 - RNDCTRL) >> 2.
    const auto pairs = [&](int y) {
        return Words(_mm256_cvtepu8_epi16(row(y, 0))) + Words(_mm256_cvtepu8_epi16(row(y, 1)));
    };
    const Words bias = 2 - phase.rounding;
    Words upper = pairs(0);
    for (int y = 0; y < height; ++y) {
        // The lower row's sums become the next row's upper ones, so each row is loaded and added
        // across once. The last step reads the row just below the block.
        const Words lower = pairs(y + 1);
        const __m256i sum = _mm256_srli_epi16((upper + lower + bias).v, 2);
        put(y, _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
        upper = lower;
    }
}

template <int kWidth, bool kAverage>
void Bilinear(const Target& targetBlocks, const Source& sourceBlocks, int height, Phase phase) {
    // Copies, which the stores cannot alias.
    const Target target = targetBlocks;
    const Source source = sourceBlocks;
    if constexpr (kWidth == 8) {
        // The fast path needs both pairs of blocks to be adjacent, since it loads and stores 16
        // samples at once. `(phase | 2) == 2` holds for 0 and 2 only, the phases with equal
        // weights.
        if (target.second == target.first + 8 && source.second == source.first + 8 && (phase.x | phase.y) != 0 &&
            (phase.x | 2) == 2 && (phase.y | 2) == 2) {
            return BilinearHalves16<kAverage>(target.first, target.stride, source.first, source.stride, height, phase);
        }
    }
    if (phase.x == 0 && phase.y == 0) {
        Copy<kWidth, kAverage>(target.first, target.stride, source.first, source.stride, height);
        Copy<kWidth, kAverage>(target.second, target.stride, source.second, source.stride, height);
        return;
    }
    const auto pairsOfRow = [&](int y) { return NeighbourPairs(Load<2 * kWidth>(source, y), 0); };
    // The four weights add up to 16: phases x = 1 and y = 2 give 6 and 2 for this row, and 6 and 2
    // for the one below. Sums thus stay within 16 * 255 + 8 = 4088.
    const __m256i upperWeights = FactorPair((4 - phase.x) * (4 - phase.y), phase.x * (4 - phase.y));
    const Words bias = 8 - phase.rounding;
    // Apart from saving work, this keeps the row below the block unread when its weights would be
    // 0.
    if (phase.y == 0) {
        for (int y = 0; y < height; ++y) {
            Store<kWidth, kAverage>(target, y, (bias + _mm256_maddubs_epi16(pairsOfRow(y), upperWeights)) >> 4);
        }
        return;
    }
    const __m256i lowerWeights = FactorPair((4 - phase.x) * phase.y, phase.x * phase.y);
    __m256i upper = pairsOfRow(0);
    for (int y = 0; y < height; ++y) {
        // Pairs are kept rather than weighted sums, because a row is weighted differently as the
        // lower and as the upper one.
        const __m256i lower = pairsOfRow(y + 1);
        const Words sum = bias + _mm256_maddubs_epi16(upper, upperWeights) + _mm256_maddubs_epi16(lower, lowerWeights);
        Store<kWidth, kAverage>(target, y, sum >> 4);
        upper = lower;
    }
}

}  // namespace

// `constinit` has the table filled at compile time, so that it can be used during the
// initialisation of other static objects. The first entry of each pair replaces and the second
// averages, the order the plain table has too.
constinit const InterpolationKernels kAvx2InterpolationKernels = {
    .bicubic16 = {Bicubic<16, false>, Bicubic<16, true>},
    .bicubic8 = {Bicubic<8, false>, Bicubic<8, true>},
    .bilinear8 = {Bilinear<8, false>, Bilinear<8, true>},
    .bilinear4 = {Bilinear<4, false>, Bilinear<4, true>},
};

}  // namespace primitives::vc1
