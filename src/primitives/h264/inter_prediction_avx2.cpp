/*
 * Predicts 8-bit H.264 blocks with AVX2 and enters the kernels in the tables. A luma kernel builds
 * one interpolator for its quarter position and calls it for two rows at a time. The filters
 * inside keep rows from one call to the next, so the calls must go down the block in order from
 * the row they were built at. Sums stay in 16-bit words until `Narrow` rounds, shifts and clips
 * them to bytes. For `kBlend`, `Blender` then mixes these bytes with the first prediction, read
 * from the target. `Weight` works in place on samples that are already predicted.
 */
#include <utility>

#include "primitives/h264/inter_prediction.h"
#include "primitives/rows_avx2.h"

// Luma is filtered two rows at a time, a row in each half of a vector. In chroma the halves are the two planes.

namespace primitives::h264 {
namespace {

// Two rows as 16-bit values: columns 0 to 7 and, in a block of 16, columns 8 to 15.
struct WideRows {
    // Packing works within each half, so `left` and `right` of a row come out as its 16 columns in
    // order. `PredictChroma` fills them differently: with its first and second row, the planes
    // being in the halves.
    Words left;
    Words right;
};

// Packing with unsigned saturation is the clip to 0 to 255: at a shift of 5, a sum of 9000 gives
// 281 and so 255, and one of -100 gives 0. Up to width 8 only the first 8 bytes of each half
// count, so `left` fills both places and `right` is ignored.
template <int kWidth>
__m256i Narrow(WideRows rows, int shift) {
    const __m256i left = RoundingShift(rows.left, shift);
    return _mm256_packus_epi16(left, kWidth == 16 ? RoundingShift(rows.right, shift) : left);
}

// The six-tap filter on three vectors of neighbouring samples, interleaved in pairs.
Words SixTap(__m256i first, __m256i middle, __m256i last) {
    // The factors add up to 32, hence the later shift by 5. For bytes the sum lies between -10 *
    // 255 = -2550 and 42 * 255 = 10710, so it fits a signed word.
    return Words(_mm256_maddubs_epi16(first, FactorPair(1, -5))) +
           Words(_mm256_maddubs_epi16(middle, FactorPair(20, 20))) +
           Words(_mm256_maddubs_epi16(last, FactorPair(-5, 1)));
}

// Each of the eight bytes from `first` on, followed by its right neighbour.
__m256i Neighbours(__m256i bytes, int first) {
    // With `first` = 2 the pairs are bytes 2 and 3, 3 and 4, up to 9 and 10. The shuffle works
    // within each half, so both rows get the same pattern.
    const __m256i pairs = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8));
    return _mm256_shuffle_epi8(bytes, _mm256_add_epi8(pairs, _mm256_set1_epi8(static_cast<char>(first))));
}

template <int kWidth>
WideRows FilterAcross(const uint8_t* source, ptrdiff_t stride) {
    const auto filter = [stride](const uint8_t* at) {
        // Eight results need 13 bytes, from two before the first sample to three after the last.
        // The load takes three more, which `kInterpolationOverread` allows for.
        const __m256i bytes = LoadRows<16>(at - kLumaTapsBefore, at + stride - kLumaTapsBefore);
        return SixTap(Neighbours(bytes, 0), Neighbours(bytes, 2), Neighbours(bytes, 4));
    };
    return {filter(source), kWidth == 16 ? filter(source + 8) : 0};
}

// The vertical half positions, as a window that slides down two rows at each call.
template <int kWidth>
class DownFilter {
public:
    // The lower half of each vector pairs the rows for the first output row, here -2 with -1 and 0
    // with 1. The upper half has the same pairs one row further down, for the second output row.
    DownFilter(const uint8_t* source, ptrdiff_t stride)
        : first_(Interleave(source - 2 * stride, stride)), middle_(Interleave(source, stride)) {}

    __m256i Next(const uint8_t* source, ptrdiff_t stride) {
        const WideRows last = Interleave(source + 2 * stride, stride);
        const WideRows sum = {SixTap(first_.left, middle_.left, last.left),
                              SixTap(first_.right, middle_.right, last.right)};
        // Two rows further down, the pairs of rows 0 and 1 take the place of those of rows -2 and
        // -1, so only `last` has to be loaded in each call.
        first_ = std::exchange(middle_, last);
        return Narrow<kWidth>(sum, 5);
    }

private:
    static WideRows Interleave(const uint8_t* source, ptrdiff_t stride) {
        const __m256i upper = LoadRows<16>(source, source + stride);
        const __m256i lower = LoadRows<16>(source + stride, source + 2 * stride);
        return {_mm256_unpacklo_epi8(upper, lower), _mm256_unpackhi_epi8(upper, lower)};
    }

    WideRows first_;
    WideRows middle_;
};

// The same for the centre positions, which filter the unrounded horizontal sums.
template <int kWidth>
class CentreFilter {
public:
    CentreFilter(const uint8_t* source, ptrdiff_t stride) {
        rows_[0] = FilterAcross<kWidth>(source - 2 * stride, stride);
        rows_[1] = FilterAcross<kWidth>(source - stride, stride);
        rows_[3] = FilterAcross<kWidth>(source + stride, stride);
        // Rows 0 and 1 are already filtered, as the upper half of one vector and the lower half of
        // the other.
        rows_[2] = Between(rows_[1], rows_[3]);
    }

    __m256i Next(const uint8_t* source, ptrdiff_t stride) {
        const WideRows sixth = FilterAcross<kWidth>(source + 3 * stride, stride);
        // Rows 2 and 3, again joined from sums that exist, so that each call filters only two new
        // rows across.
        const WideRows fifth = Between(rows_[3], sixth);
        const auto filter = [&](Words WideRows::* part) {
            return SixteenthOfSum(rows_[0].*part + sixth.*part, rows_[1].*part + fifth.*part,
                                  rows_[2].*part + rows_[3].*part);
        };
        const WideRows sum = {filter(&WideRows::left), filter(&WideRows::right)};
        // `Across` relies on this shift: afterwards `rows_[0]` holds the sums of the two rows just
        // returned and `rows_[1]` those one row lower.
        rows_[0] = std::exchange(rows_[2], fifth);
        rows_[1] = std::exchange(rows_[3], sixth);
        return Narrow<kWidth>(sum, 6);
    }

    // The horizontal half positions above (0) or below (1) what `Next` last returned.
    __m256i Across(int below) const { return Narrow<kWidth>(rows_[below], 5); }

private:
    static WideRows Between(WideRows upper, WideRows lower) {
        return {_mm256_permute2x128_si256(upper.left, lower.left, 0x21),
                _mm256_permute2x128_si256(upper.right, lower.right, 0x21)};
    }

    // (outer - 5 * middle + 20 * inner) >> 4 in 16 bits. The one sum that can saturate does so only where the sample is
    // clipped anyway.
    static Words SixteenthOfSum(Words outer, Words middle, Words inner) {
        // On a flat area of 100 each horizontal sum is 3200 and all three arguments are 6400. The
        // result is ((0 >> 2) - 6400 + 6400 >> 2) + 6400 = 6400, and the final shift by 6 with
        // rounding gives 100 again. The full sum, 52 times as large as a single one at its peak,
        // would not fit a word.
        return (Words(_mm256_adds_epi16(((outer - middle) >> 2) - middle, inner)) >> 2) + inner;
    }

    // Each entry has two adjacent rows of unrounded sums. Before a call for row r they begin at
    // rows r - 2, r - 1, r and r + 1.
    WideRows rows_[4];
};

class Blender {
public:
    // A weight of 128 does not fit a signed byte, but then both weights are even.
    explicit Blender(int weight)
        : halved_(weight == 128 || weight == -64 ? 1 : 0),
          factors_(FactorPair((2 * kEqualWeight - weight) >> halved_, weight >> halved_)) {}

    // Mixes the first 8 or 16 bytes of each half.
    template <int kCount>
    __m256i Mix(__m256i first, __m256i second) const {
        // For samples of 100 and 50 and a weight of 16 this is (48 * 100 + 16 * 50 + 32) >> 6 =
        // 88. Equal weights need no case of their own, as (32a + 32b + 32) >> 6 is the rounded
        // mean.
        return Narrow<kCount>({_mm256_maddubs_epi16(_mm256_unpacklo_epi8(first, second), factors_),
                               _mm256_maddubs_epi16(_mm256_unpackhi_epi8(first, second), factors_)},
                              6 - halved_);
    }

private:
    // 1 if the factors were halved, as from -64 and 128 to -32 and 64. The shift drops from 6 to 5
    // to match, which leaves the result unchanged.
    int halved_;
    __m256i factors_;
};

// Returns a function that gives the next two rows at quarter position (kX, kY); see 8.4.2.2.1.
template <int kWidth, int kX, int kY>
[[gnu::always_inline]] inline auto MakeInterpolator(const uint8_t* start, ptrdiff_t stride) {
    // 1 only for a fraction of 3, where the nearest whole or half sample is the one to the right
    // or below.
    constexpr int kRight = kX / 3;
    constexpr int kBelow = kY / 3;
    const auto whole = [stride](const uint8_t* at) { return LoadRows<kWidth>(at, at + stride); };
    const auto across = [stride](const uint8_t* at) { return Narrow<kWidth>(FilterAcross<kWidth>(at, stride), 5); };
    if constexpr (kY == 0) {
        return [=](const uint8_t* at) {
            if (kX == 0) return whole(at);
            return kX == 2 ? across(at) : _mm256_avg_epu8(across(at), whole(at + kRight));
        };
    } else if constexpr (kX == 2) {
        return [=, centre = CentreFilter<kWidth>(start, stride)](const uint8_t* at) mutable {
            const __m256i middle = centre.Next(at, stride);
            return kY == 2 ? middle : _mm256_avg_epu8(middle, centre.Across(kBelow));
        };
    } else if constexpr (kY == 2 && kX != 0) {
        return [=, centre = CentreFilter<kWidth>(start, stride),
                down = DownFilter<kWidth>(start + kRight, stride)](const uint8_t* at) mutable {
            return _mm256_avg_epu8(centre.Next(at, stride), down.Next(at + kRight, stride));
        };
    } else {
        // This covers kX = 0 and the four diagonal positions, which average a vertical half
        // position with a horizontal one. The filter is built at the column it will be called for.
        return [=, down = DownFilter<kWidth>(start + kRight, stride)](const uint8_t* at) mutable {
            const __m256i half = down.Next(at + kRight, stride);
            if (kY == 2) return half;
            return _mm256_avg_epu8(half, kX == 0 ? whole(at + kBelow * stride) : across(at + kBelow * stride));
        };
    }
}

template <PredictionUse kUse, int kWidth, int kPosition>
[[gnu::flatten]] void PredictLuma(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source,
                                  ptrdiff_t sourceStride, int height, int weight, int) {
    // Position 6, for example, is kX = 2 and kY = 1. The filters read the rows above the block
    // here, before the loop moves `source`.
    auto interpolate = MakeInterpolator<kWidth, kPosition % 4, kPosition / 4>(source, sourceStride);
    const Blender blender(weight);
    for (; height > 0; height -= 2, source += 2 * sourceStride, target += 2 * targetStride) {
        __m256i rows = interpolate(source);
        if constexpr (kUse == kBlend) rows = blender.Mix<kWidth>(LoadRows<kWidth>(target, target + targetStride), rows);
        StoreRows<kWidth>(target, target + targetStride, rows);
    }
}

template <PredictionUse kUse, int kWidth>
[[gnu::flatten]] void PredictChroma(ChromaPair<uint8_t> target, ptrdiff_t targetStride,
                                    ChromaPair<const uint8_t> source, ptrdiff_t sourceStride, int height, int fractionX,
                                    int fractionY, int weight, int) {
    // At a whole sample the prediction is the reference itself.
    if (kUse == kStore && (fractionX | fractionY) == 0) {
        for (; height > 0; --height, source.cb += sourceStride, source.cr += sourceStride) {
            StoreRows<kWidth>(target.cb, target.cr, LoadRows<kWidth>(source.cb, source.cr));
            target = {target.cb + targetStride, target.cr + targetStride};
        }
        return;
    }
    // Without a vertical fraction each row takes the lower place at full weight, so no row past the block is read.
    const int lowerShare = fractionY != 0 ? fractionY : 8;
    // The four factors add up to 64: fractions of 2 and 4 give 24 and 8 for both rows. With no
    // fraction at all, a blend gets 64 for the sample itself and 0 elsewhere.
    const __m256i upperFactors = FactorPair((8 - fractionX) * (8 - lowerShare), fractionX * (8 - lowerShare));
    const __m256i lowerFactors = FactorPair((8 - fractionX) * lowerShare, fractionX * lowerShare);
    const auto load = [source](ptrdiff_t at) { return Neighbours(LoadRows<16>(source.cb + at, source.cr + at), 0); };
    const auto filter = [&](__m256i upper, __m256i lower) {
        return Words(_mm256_maddubs_epi16(upper, upperFactors)) + Words(_mm256_maddubs_epi16(lower, lowerFactors));
    };
    const Blender blender(weight);
    __m256i previous = load(0);
    // `source` stays put, since `load` holds a copy of it, and `at` moves instead. `second` is
    // also the upper row of the next pair, so it is kept rather than loaded again.
    for (ptrdiff_t at = fractionY != 0 ? sourceStride : 0; height > 0; height -= 2, at += 2 * sourceStride) {
        const __m256i first = load(at);
        const __m256i second = load(at + sourceStride);
        __m256i rows = Narrow<16>({filter(previous, first), filter(first, second)}, 6);
        if constexpr (kUse == kBlend) {
            const __m256i below = LoadRows<kWidth>(target.cb + targetStride, target.cr + targetStride);
            // The target rows must be laid out like `rows`: in each half, 8 bytes for the first
            // row and then 8 for the second.
            rows = blender.Mix<16>(_mm256_unpacklo_epi64(LoadRows<kWidth>(target.cb, target.cr), below), rows);
        }
        StoreRowPairs<kWidth>(target.cb, target.cr, targetStride, rows);
        target = {target.cb + 2 * targetStride, target.cr + 2 * targetStride};
        previous = second;
    }
}

template <int kWidth>
void Weight(uint8_t* block, ptrdiff_t stride, int height, const ExplicitWeights& weights, int) {
    const Words factor = weights.weight;
    // This is 0 for a denominator of 1, where there is nothing to round.
    const Words rounding = (1 << weights.log2Denominator) >> 1;
    const Words offset = weights.offset;
    const int shift = weights.log2Denominator;
    const auto weigh = [&](Words samples) {
        // With weight 40, `log2Denominator` 5 and offset -3, a sample of 100 becomes ((4000 + 16)
        // >> 5) - 3 = 122. Even 255 * 128 + 64 = 32704 fits a signed word, so weights up to 128 do
        // not overflow the product.
        return _mm256_adds_epi16((Words(_mm256_mullo_epi16(samples, factor)) + rounding) >> shift, offset);
    };
    for (; height > 0; height -= 2, block += 2 * stride) {
        const __m256i rows = LoadRows<kWidth>(block, block + stride);
        const __m256i left = weigh(WidenLow(rows));
        const __m256i right = kWidth == 16 ? weigh(WidenHigh(rows)) : left;
        StoreRows<kWidth>(block, block + stride, _mm256_packus_epi16(left, right));
    }
}

template <int kWidth, int... kPositions>
void UseKernels(InterPredictionKernels<uint8_t>& kernels, std::integer_sequence<int, kPositions...>) {
    constexpr int kIndex = WidthIndex(kWidth);
    kernels.luma[kStore][kIndex] = {PredictLuma<kStore, kWidth, kPositions>...};
    kernels.luma[kBlend][kIndex] = {PredictLuma<kBlend, kWidth, kPositions>...};
    // Chroma is half as wide as luma, so its index is one lower: width 16 fills luma entry 3 and
    // chroma entry 2.
    kernels.chroma[kStore][kIndex - 1] = PredictChroma<kStore, kWidth / 2>;
    kernels.chroma[kBlend][kIndex - 1] = PredictChroma<kBlend, kWidth / 2>;
    kernels.weight[kIndex] = Weight<kWidth>;
}

}  // namespace

// `weightTwo` and the `weight` entry for width 2 are not touched, so the tables must already have
// kernels there.
void UseAvx2InterPrediction(InterPredictionKernels<uint8_t>& kernels) {
    constexpr std::make_integer_sequence<int, 16> kPositions;
    UseKernels<4>(kernels, kPositions);
    UseKernels<8>(kernels, kPositions);
    UseKernels<16>(kernels, kPositions);
}

}  // namespace primitives::h264
