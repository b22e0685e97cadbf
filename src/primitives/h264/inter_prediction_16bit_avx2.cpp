#include <array>
#include <utility>

#include "primitives/h264/inter_prediction.h"
#include "primitives/rows_avx2.h"

// Samples of 9 to 14 bits. Every sum is taken in 32 bits, by `_mm256_madd_epi16` on pairs of neighbouring samples
// (which are positive as signed words) or on a sample and its partner in a blend; the results are packed back to words
// with `_mm256_packus_epi32`, which clips them below. Unpacking pairs and packing back work within each half of a
// vector, so that a pack of the pairs from `_mm256_unpacklo_epi16` and `_mm256_unpackhi_epi16` is in the samples'
// own order again.

namespace primitives::h264 {
namespace {

// The 32-bit sums of the samples of a vector: `low` of its words 0 to 3 in each half, `high` of words 4 to 7, which
// are left out where `kBoth` is false because the block has no more than four words in each half.
struct Sums {
    __m256i low;
    __m256i high;

    Sums operator+(Sums other) const { return {_mm256_add_epi32(low, other.low), _mm256_add_epi32(high, other.high)}; }
};

template <bool kBoth>
Sums MultiplyPairs(__m256i first, __m256i second, __m256i factors) {
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(first, second), factors);
    if constexpr (!kBoth) return {low, _mm256_setzero_si256()};
    return {low, _mm256_madd_epi16(_mm256_unpackhi_epi16(first, second), factors)};
}

// The sums as words, clipped to 0 and `maximum`.
template <bool kBoth>
__m256i Pack(Sums sums, __m256i maximum) {
    return _mm256_min_epu16(_mm256_packus_epi32(sums.low, kBoth ? sums.high : sums.low), maximum);
}

// (sum + rounding) >> shift + offset, clipped.
template <bool kBoth>
__m256i Narrow(Sums sums, __m128i shift, __m256i rounding, __m256i offset, __m256i maximum) {
    const auto narrow = [=](__m256i sum) {
        return _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(sum, rounding), shift), offset);
    };
    return Pack<kBoth>({narrow(sums.low), kBoth ? narrow(sums.high) : sums.high}, maximum);
}

template <bool kBoth, int kShift>
__m256i Narrow(Sums sums, __m256i maximum) {
    const auto narrow = [](__m256i sum) {
        return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << kShift >> 1)), kShift);
    };
    return Pack<kBoth>({narrow(sums.low), kBoth ? narrow(sums.high) : sums.high}, maximum);
}

__m256i Maximum(int bitDepth) {
    return _mm256_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
}

// How a block of `kWidth` samples a row is walked: a block of 16 a row at a time, a narrower one two rows at a time,
// a row in each half of a vector.
template <int kWidth>
struct Walk {
    static constexpr int kRows = kWidth == 16 ? 1 : 2;
    static constexpr bool kBoth = kWidth > 4;

    static __m256i Load(const uint16_t* at, ptrdiff_t stride) {
        if constexpr (kWidth == 16) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        } else {
            return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(at)), LoadRow(at + stride), 1);
        }
    }

    static void Store(uint16_t* at, ptrdiff_t stride, __m256i samples) {
        if constexpr (kWidth == 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), samples);
        } else {
            StoreRow(at, _mm256_castsi256_si128(samples));
            StoreRow(at + stride, _mm256_extracti128_si256(samples, 1));
        }
    }

private:
    static __m128i LoadRow(const uint16_t* at) { return primitives::LoadRow<2 * kWidth>(at); }
    static void StoreRow(uint16_t* at, __m128i samples) { primitives::StoreRow<2 * kWidth>(at, samples); }
};

// 8.4.2.2.1: the six-tap filter across (`step` 1) or down (`step` the stride) from each sample at `at`, unrounded.
template <int kWidth>
Sums SixTap(const uint16_t* at, ptrdiff_t step, ptrdiff_t stride) {
    const auto tap = [=](int offset) { return Walk<kWidth>::Load(at + offset * step, stride); };
    constexpr bool kBoth = Walk<kWidth>::kBoth;
    return MultiplyPairs<kBoth>(tap(-2), tap(-1), WordPair(1, -5)) +
           MultiplyPairs<kBoth>(tap(0), tap(1), WordPair(20, 20)) +
           MultiplyPairs<kBoth>(tap(2), tap(3), WordPair(-5, 1));
}

// a - 5b + 20c + 20d - 5e + f on 32-bit values, which multiply-adds of words cannot take.
__m256i SixTapOfSums(const __m256i (&taps)[6]) {
    const __m256i inner = _mm256_add_epi32(taps[2], taps[3]);
    const __m256i fifth = _mm256_sub_epi32(_mm256_slli_epi32(inner, 2), _mm256_add_epi32(taps[1], taps[4]));
    const __m256i outer = _mm256_add_epi32(taps[0], taps[5]);
    return _mm256_add_epi32(outer, _mm256_add_epi32(_mm256_slli_epi32(fifth, 2), fifth));
}

// The centre positions, which filter the unrounded horizontal sums downwards, with a window of those sums that slides
// down with the block.
template <int kWidth>
class CentreFilter {
    using Rows = Walk<kWidth>;

public:
    CentreFilter(const uint16_t* source, ptrdiff_t stride, __m256i maximum) : stride_(stride), maximum_(maximum) {
        // As they would stand after a call for the rows above the block.
        for (int tap = Rows::kRows; tap < kTaps; ++tap)
            sums_[tap] = SumsAcross(source, tap - kTapsBefore - Rows::kRows);
    }

    // The rows at `source`, which moves down by `Rows::kRows` from one call to the next.
    __m256i Next(const uint16_t* source) {
        for (int tap = 0; tap < kTaps - Rows::kRows; ++tap) sums_[tap] = sums_[tap + Rows::kRows];
        for (int tap = kTaps - Rows::kRows; tap < kTaps; ++tap) sums_[tap] = SumsAcross(source, tap - kTapsBefore);
        const auto filter = [this](__m256i Sums::* part) {
            __m256i taps[kTaps];
            for (int tap = 0; tap < kTaps; ++tap) taps[tap] = sums_[tap].*part;
            return SixTapOfSums(taps);
        };
        Sums sums{filter(&Sums::low), _mm256_setzero_si256()};
        if constexpr (Rows::kBoth) sums.high = filter(&Sums::high);
        return Narrow<Rows::kBoth, 10>(sums, maximum_);
    }

    // The horizontal half positions in the rows (0) or a row below (1) what `Next` last returned.
    __m256i Across(int below) const { return Narrow<Rows::kBoth, 5>(sums_[kTapsBefore + below], maximum_); }

private:
    static constexpr int kTapsBefore = kLumaTapsBefore;
    static constexpr int kTaps = kLumaTapsBefore + kLumaTapsAfter + 1;

    Sums SumsAcross(const uint16_t* source, int rows) const {
        return SixTap<kWidth>(source + rows * stride_, 1, stride_);
    }

    ptrdiff_t stride_;
    __m256i maximum_;
    std::array<Sums, kTaps> sums_;
};

// Returns a function that gives the next rows at quarter position (kX, kY); see 8.4.2.2.1.
template <int kWidth, int kX, int kY>
[[gnu::always_inline]] inline auto MakeInterpolator(const uint16_t* start, ptrdiff_t stride, __m256i maximum) {
    constexpr int kRight = kX / 3;
    constexpr int kBelow = kY / 3;
    const auto whole = [stride](const uint16_t* at) { return Walk<kWidth>::Load(at, stride); };
    const auto across = [=](const uint16_t* at) {
        return Narrow<Walk<kWidth>::kBoth, 5>(SixTap<kWidth>(at, 1, stride), maximum);
    };
    const auto down = [=](const uint16_t* at) {
        return Narrow<Walk<kWidth>::kBoth, 5>(SixTap<kWidth>(at, stride, stride), maximum);
    };
    if constexpr (kY == 0) {
        return [=](const uint16_t* at) {
            if constexpr (kX == 0) {
                return whole(at);
            } else if constexpr (kX == 2) {
                return across(at);
            } else {
                return _mm256_avg_epu16(across(at), whole(at + kRight));
            }
        };
    } else if constexpr (kX == 0) {
        return [=](const uint16_t* at) {
            if constexpr (kY == 2) {
                return down(at);
            } else {
                return _mm256_avg_epu16(down(at), whole(at + kBelow * stride));
            }
        };
    } else if constexpr (kX == 2) {
        return [centre = CentreFilter<kWidth>(start, stride, maximum)](const uint16_t* at) mutable {
            const __m256i middle = centre.Next(at);
            if constexpr (kY == 2) {
                return middle;
            } else {
                return _mm256_avg_epu16(middle, centre.Across(kBelow));
            }
        };
    } else if constexpr (kY == 2) {
        return [=, centre = CentreFilter<kWidth>(start, stride, maximum)](const uint16_t* at) mutable {
            return _mm256_avg_epu16(centre.Next(at), down(at + kRight));
        };
    } else {
        return [=](const uint16_t* at) { return _mm256_avg_epu16(across(at + kBelow * stride), down(at + kRight)); };
    }
}

// Mixes a second prediction, at `weight` 64ths, into the first: 8.4.2.3.1 and the implicit weights of 8.4.2.3.2.
class Blender {
public:
    Blender(int weight, __m256i maximum)
        : mean_(weight == kEqualWeight), factors_(WordPair(2 * kEqualWeight - weight, weight)), maximum_(maximum) {}

    template <bool kBoth>
    __m256i Mix(__m256i first, __m256i second) const {
        if (mean_) return _mm256_avg_epu16(first, second);
        return Narrow<kBoth, 6>(MultiplyPairs<kBoth>(first, second, factors_), maximum_);
    }

private:
    bool mean_;
    __m256i factors_;
    __m256i maximum_;
};

template <PredictionUse kUse, int kWidth, int kPosition>
[[gnu::flatten]] void PredictLuma(uint16_t* target, ptrdiff_t targetStride, const uint16_t* source,
                                  ptrdiff_t sourceStride, int height, int weight, int bitDepth) {
    using Rows = Walk<kWidth>;
    const __m256i maximum = Maximum(bitDepth);
    auto interpolate = MakeInterpolator<kWidth, kPosition % 4, kPosition / 4>(source, sourceStride, maximum);
    const Blender blender(weight, maximum);
    for (; height > 0; height -= Rows::kRows) {
        __m256i samples = interpolate(source);
        if constexpr (kUse == kBlend) {
            samples = blender.Mix<Rows::kBoth>(Rows::Load(target, targetStride), samples);
        }
        Rows::Store(target, targetStride, samples);
        source += Rows::kRows * sourceStride;
        target += Rows::kRows * targetStride;
    }
}

// Chroma blocks of 2, 4 or 8 samples a row, with the two planes in the two halves of a vector; one of 8 is walked a
// row at a time, a narrower one two rows at a time, one after the other in each half.
template <int kWidth>
struct ChromaWalk {
    static constexpr int kRows = kWidth == 8 ? 1 : 2;
    static constexpr bool kBoth = kWidth > 2;

    template <class Sample>
    static __m256i Load(ChromaPair<Sample> at, ptrdiff_t stride) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPlane(at.cb, stride)), LoadPlane(at.cr, stride), 1);
    }

    static void Store(ChromaPair<uint16_t> at, ptrdiff_t stride, __m256i samples) {
        StorePlane(at.cb, stride, _mm256_castsi256_si128(samples));
        StorePlane(at.cr, stride, _mm256_extracti128_si256(samples, 1));
    }

private:
    static __m128i LoadPlane(const uint16_t* at, ptrdiff_t stride) {
        if constexpr (kRows == 1) {
            return LoadRow<2 * kWidth>(at);
        } else if constexpr (kWidth == 4) {
            return _mm_unpacklo_epi64(LoadRow<8>(at), LoadRow<8>(at + stride));
        } else {
            return _mm_unpacklo_epi32(LoadRow<4>(at), LoadRow<4>(at + stride));
        }
    }

    static void StorePlane(uint16_t* at, ptrdiff_t stride, __m128i samples) {
        StoreRow<2 * kWidth>(at, samples);
        if constexpr (kRows == 2) StoreRow<2 * kWidth>(at + stride, _mm_srli_si128(samples, 2 * kWidth));
    }
};

// 8.4.2.2.2.
template <PredictionUse kUse, int kWidth>
[[gnu::flatten]] void PredictChroma(ChromaPair<uint16_t> target, ptrdiff_t targetStride,
                                    ChromaPair<const uint16_t> source, ptrdiff_t sourceStride, int height,
                                    int fractionX, int fractionY, int weight, int bitDepth) {
    using Rows = ChromaWalk<kWidth>;
    const auto load = [sourceStride](ChromaPair<const uint16_t> at, ptrdiff_t offset) {
        return Rows::Load(ChromaPair<const uint16_t>{at.cb + offset, at.cr + offset}, sourceStride);
    };
    const auto advance = [&] {
        source = {source.cb + Rows::kRows * sourceStride, source.cr + Rows::kRows * sourceStride};
        target = {target.cb + Rows::kRows * targetStride, target.cr + Rows::kRows * targetStride};
    };
    // At a whole sample the prediction is the reference itself.
    if (kUse == kStore && (fractionX | fractionY) == 0) {
        for (; height > 0; height -= Rows::kRows, advance()) Rows::Store(target, targetStride, load(source, 0));
        return;
    }
    // Without a vertical fraction each row is the lower one at full weight, so that no row past the block is read.
    const ptrdiff_t down = fractionY != 0 ? sourceStride : 0;
    const int lowerShare = fractionY != 0 ? fractionY : 8;
    const __m256i upperFactors = WordPair((8 - fractionX) * (8 - lowerShare), fractionX * (8 - lowerShare));
    const __m256i lowerFactors = WordPair((8 - fractionX) * lowerShare, fractionX * lowerShare);
    const Blender blender(weight, Maximum(bitDepth));
    // Each sample and its right neighbour. A row at a time, the lower row is the next upper one.
    struct Neighbours {
        __m256i first;
        __m256i second;
    };
    Neighbours upper = {load(source, 0), load(source, 1)};
    for (; height > 0; height -= Rows::kRows, advance()) {
        const Neighbours lower = {load(source, down), load(source, down + 1)};
        const Sums sums = MultiplyPairs<Rows::kBoth>(upper.first, upper.second, upperFactors) +
                          MultiplyPairs<Rows::kBoth>(lower.first, lower.second, lowerFactors);
        // A weighted mean of samples needs no clipping.
        __m256i samples = Narrow<Rows::kBoth, 6>(sums, _mm256_set1_epi16(-1));
        if constexpr (kUse == kBlend) samples = blender.Mix<Rows::kBoth>(Rows::Load(target, targetStride), samples);
        Rows::Store(target, targetStride, samples);
        if constexpr (Rows::kRows == 1) {
            upper = lower;
        } else if (height > Rows::kRows) {
            const ChromaPair<const uint16_t> next = {source.cb + 2 * sourceStride, source.cr + 2 * sourceStride};
            upper = {load(next, 0), load(next, 1)};
        }
    }
}

// 8.4.2.3.2, one prediction: a multiply-add of each sample and 1 by the weight and the rounding.
template <int kWidth>
void Weight(uint16_t* block, ptrdiff_t stride, int height, const ExplicitWeights& weights, int bitDepth) {
    using Rows = Walk<kWidth>;
    const __m256i factors = WordPair(weights.weight, (1 << weights.log2Denominator) >> 1);
    const __m128i shift = _mm_cvtsi32_si128(weights.log2Denominator);
    const __m256i offset = _mm256_set1_epi32(weights.offset);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i maximum = Maximum(bitDepth);
    const __m256i rounded = _mm256_setzero_si256();
    for (; height > 0; height -= Rows::kRows, block += Rows::kRows * stride) {
        const Sums sums = MultiplyPairs<Rows::kBoth>(Rows::Load(block, stride), ones, factors);
        Rows::Store(block, stride, Narrow<Rows::kBoth>(sums, shift, rounded, offset, maximum));
    }
}

// 8.4.2.3.2, two predictions.
template <int kWidth>
void WeightTwo(uint16_t* block, ptrdiff_t stride, const uint16_t* second, ptrdiff_t secondStride, int height,
               const ExplicitWeights& weights, int bitDepth) {
    using Rows = Walk<kWidth>;
    const __m256i factors = WordPair(weights.weight, weights.secondWeight);
    const __m128i shift = _mm_cvtsi32_si128(weights.log2Denominator + 1);
    const __m256i rounding = _mm256_set1_epi32(1 << weights.log2Denominator);
    const __m256i offset = _mm256_set1_epi32(weights.offset);
    const __m256i maximum = Maximum(bitDepth);
    for (; height > 0; height -= Rows::kRows) {
        const Sums sums =
            MultiplyPairs<Rows::kBoth>(Rows::Load(block, stride), Rows::Load(second, secondStride), factors);
        Rows::Store(block, stride, Narrow<Rows::kBoth>(sums, shift, rounding, offset, maximum));
        block += Rows::kRows * stride;
        second += Rows::kRows * secondStride;
    }
}

template <int kWidth, int... kPositions>
void UseKernels(InterPredictionKernels<uint16_t>& kernels, std::integer_sequence<int, kPositions...>) {
    constexpr int kIndex = WidthIndex(kWidth);
    if constexpr (kWidth > 2) {
        kernels.luma[kStore][kIndex] = {PredictLuma<kStore, kWidth, kPositions>...};
        kernels.luma[kBlend][kIndex] = {PredictLuma<kBlend, kWidth, kPositions>...};
    }
    if constexpr (kWidth < 16) {
        kernels.chroma[kStore][kIndex] = PredictChroma<kStore, kWidth>;
        kernels.chroma[kBlend][kIndex] = PredictChroma<kBlend, kWidth>;
    }
    kernels.weight[kIndex] = Weight<kWidth>;
    kernels.weightTwo[kIndex] = WeightTwo<kWidth>;
}

}  // namespace

void UseAvx2InterPrediction(InterPredictionKernels<uint16_t>& kernels) {
    constexpr std::make_integer_sequence<int, 16> kPositions;
    UseKernels<2>(kernels, kPositions);
    UseKernels<4>(kernels, kPositions);
    UseKernels<8>(kernels, kPositions);
    UseKernels<16>(kernels, kPositions);
}

}  // namespace primitives::h264
