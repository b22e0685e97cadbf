/*
 * Predicts luma and chroma blocks at fractional positions and applies weights, for both sample
 * types. A luma kernel builds one or two half-position blocks, averages them if there are two, and
 * delivers the result by storing it or by blending it with what the target holds. Chroma uses the
 * same delivery after bilinear interpolation. `PlainKernels` enters the instances in a table by
 * use, width and position, and `InterPrediction` selects the table for a CPU level.
 */
#include "primitives/h264/inter_prediction.h"

#include <utility>

namespace primitives::h264 {
namespace {

constexpr int kMaxBlockSize = 16;

// Rows lie kMaxBlockSize apart whatever the width of the prediction.
template <class Sample>
using Block = std::array<Sample, kMaxBlockSize * kMaxBlockSize>;

template <class Sample>
struct Source {
    const Sample* origin;
    ptrdiff_t stride;
    int width;
    int height;
    int bitDepth;

    Source Moved(int x, int y) const { return {origin + y * stride + x, stride, width, height, bitDepth}; }
};

template <class Value>
int SixTap(const Value* at, ptrdiff_t step) {
    return at[-2 * step] + at[3 * step] - 5 * (at[-step] + at[2 * step]) + 20 * (at[0] + at[step]);
}

// Casts without clipping, so `value` has to return something within the sample range.
template <class Sample, class Value>
void Generate(const Source<Sample>& source, Block<Sample>& block, Value value) {
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) block[y * kMaxBlockSize + x] = static_cast<Sample>(value(x, y));
    }
}

// 8.4.2.2.1: the samples at a whole or half position; `x` and `y` count halves, from 0 to 2.
template <class Sample>
void InterpolateHalf(Source<Sample> source, int halvesX, int halvesY, Block<Sample>& block) {
    // Two halves are one whole sample, so 2 moves the origin and then counts as a whole position,
    // while 1 leaves it in place. The lambdas below capture the moved source.
    source = source.Moved(halvesX / 2, halvesY / 2);
    const auto at = [source](int x, int y) { return source.origin + y * source.stride + x; };
    const int bitDepth = source.bitDepth;
    if (halvesX != 1 && halvesY != 1) return Generate(source, block, [=](int x, int y) { return *at(x, y); });
    // At least one of the two is 1 here. If they differ, one filter pass suffices; if they are
    // equal, both are 1 and the centre needs two passes.
    if (halvesX != halvesY) {
        const ptrdiff_t step = halvesX == 1 ? 1 : source.stride;
        return Generate(source, block,
                        [=](int x, int y) { return ClipSample<Sample>((SixTap(at(x, y), step) + 16) >> 5, bitDepth); });
    }
    // Keeps unrounded sums, with extra rows above and below for the vertical pass, so `firstRow`
    // is also indexed with negative y. Rounding earlier would change the result.
    std::array<int, kMaxBlockSize*(kMaxBlockSize + kLumaTapsBefore + kLumaTapsAfter)> rows;
    int* const firstRow = rows.data() + kLumaTapsBefore * kMaxBlockSize;
    for (int y = -kLumaTapsBefore; y < source.height + kLumaTapsAfter; ++y) {
        for (int x = 0; x < source.width; ++x) firstRow[y * kMaxBlockSize + x] = SixTap(at(x, y), 1);
    }
    Generate(source, block, [=](int x, int y) {
        return ClipSample<Sample>((SixTap(firstRow + y * kMaxBlockSize + x, kMaxBlockSize) + 512) >> 10, bitDepth);
    });
}

// A quarter position is the mean of the two nearest whole or half positions; on a diagonal, of those that are half in
// one direction only.
template <class Sample>
void InterpolateQuarter(const Source<Sample>& source, int x, int y, Block<Sample>& block) {
    // Position x = 3, y = 1 is diagonal: the first call takes halves (1, 0), the second (2, 1),
    // which is half a sample down in the next column. For x = 3, y = 0 the calls take (1, 0) and
    // (2, 0).
    const bool diagonal = x % 2 == 1 && y % 2 == 1;
    InterpolateHalf(source, diagonal ? 1 : x / 2, diagonal ? y - 1 : y / 2, block);
    if (x % 2 == 0 && y % 2 == 0) return;
    Block<Sample> other;
    InterpolateHalf(source, diagonal ? x - 1 : (x + 1) / 2, diagonal ? 1 : (y + 1) / 2, other);
    // Averaging in place works because an output depends on just the two samples at its own index.
    Generate(source, block, [&](int column, int row) {
        return (block[row * kMaxBlockSize + column] + other[row * kMaxBlockSize + column] + 1) >> 1;
    });
}

template <class Sample, int kWidth>
void Weight(Sample* block, ptrdiff_t stride, int height, const ExplicitWeights& weights, int bitDepth) {
    // The names bind by member order. A shift of 0 gives the rounding (1 << 0) >> 1 = 0, a shift
    // of 5 gives 16.
    const auto [shift, weight, unused, offset] = weights;
    const int rounding = (1 << shift) >> 1;
    for (int y = 0; y < height; ++y, block += stride) {
        for (int x = 0; x < kWidth; ++x) {
            block[x] = ClipSample<Sample>(((block[x] * weight + rounding) >> shift) + offset, bitDepth);
        }
    }
}

template <class Sample, int kWidth>
[[gnu::noinline]] void WeightTwo(Sample* block, ptrdiff_t stride, const Sample* second, ptrdiff_t secondStride,
                                 int height, const ExplicitWeights& weights, int bitDepth) {
    const auto [shift, weight, secondWeight, offset] = weights;
    for (int y = 0; y < height; ++y, block += stride, second += secondStride) {
        for (int x = 0; x < kWidth; ++x) {
            // The rounding is half of the divisor 1 << (shift + 1): shift 5 with the weights 32
            // and 32 comes to (a + b + 1) >> 1.
            const int sum = block[x] * weight + second[x] * secondWeight + (1 << shift);
            block[x] = ClipSample<Sample>((sum >> (shift + 1)) + offset, bitDepth);
        }
    }
}

template <class Sample, PredictionUse kUse, int kWidth>
void Deliver(const Block<Sample>& block, Sample* target, ptrdiff_t stride, int height, int weight, int bitDepth) {
    if constexpr (kUse == kBlend) {
        // `weight` belongs to the new block and the target gets the rest of 2 * kEqualWeight, so
        // the target must already hold the other prediction.
        const ExplicitWeights weights{5, 2 * kEqualWeight - weight, weight, 0};
        WeightTwo<Sample, kWidth>(target, stride, block.data(), kMaxBlockSize, height, weights, bitDepth);
    } else {
        for (int y = 0; y < height; ++y) std::copy_n(&block[y * kMaxBlockSize], kWidth, target + y * stride);
    }
}

// Takes the position as a run-time argument, and gnu::noipa, where available, keeps the compiler
// from inlining or cloning it, so the sixteen positions share one body for a given use and width.
template <class Sample, PredictionUse kUse, int kWidth>
#if __has_cpp_attribute(gnu::noipa)
[[gnu::noipa]]
#endif
void PredictLumaAt(int position, const Source<Sample>& source, Sample* target, ptrdiff_t stride, int weight) {
    Block<Sample> block;
    InterpolateQuarter(source, position % 4, position / 4, block);
    Deliver<Sample, kUse, kWidth>(block, target, stride, source.height, weight, source.bitDepth);
}

template <class Sample, PredictionUse kUse, int kWidth, int kPosition>
void PredictLuma(Sample* target, ptrdiff_t targetStride, const Sample* source, ptrdiff_t sourceStride, int height,
                 int weight, int bitDepth) {
    PredictLumaAt<Sample, kUse, kWidth>(kPosition, {source, sourceStride, kWidth, height, bitDepth}, target,
                                        targetStride, weight);
}

// 8.4.2.2.2.
template <class Sample, PredictionUse kUse, int kWidth>
void PredictChroma(ChromaPair<Sample> target, ptrdiff_t targetStride, ChromaPair<const Sample> source,
                   ptrdiff_t sourceStride, int height, int fractionX, int fractionY, int weight, int bitDepth) {
    // A fraction of 0 gives the neighbour no weight, and the step of 0 also avoids reading a
    // column or row beyond the block.
    const ptrdiff_t right = fractionX != 0 ? 1 : 0;
    const ptrdiff_t down = fractionY != 0 ? sourceStride : 0;
    const auto across = [=](const Sample* at) { return (8 - fractionX) * at[0] + fractionX * at[right]; };
    const auto predict = [&](Sample* to, const Sample* from) {
        Block<Sample> block{};
        Generate<Sample>({from, sourceStride, kWidth, height, bitDepth}, block, [=](int x, int y) {
            const Sample* at = from + y * sourceStride + x;
            // The weights add up to 64, so the mean needs no clipping. Samples 10 and 20 in both
            // rows with fractionX 2 and fractionY 0 give 100 across and (800 + 32) >> 6 = 13.
            return ((8 - fractionY) * across(at) + fractionY * across(at + down) + 32) >> 6;
        });
        Deliver<Sample, kUse, kWidth>(block, to, targetStride, height, weight, bitDepth);
    };
    predict(target.cb, source.cb);
    predict(target.cr, source.cr);
}

template <class Sample, int kWidth, int... kPositions>
void AddKernels(InterPredictionKernels<Sample>& kernels, std::integer_sequence<int, kPositions...>) {
    constexpr int kIndex = WidthIndex(kWidth);
    if constexpr (kWidth > 2) {
        // The pack expands in order, which makes the index in the table equal to the position.
        // Width 2 gets chroma and weighting kernels only.
        kernels.luma[kStore][kIndex] = {PredictLuma<Sample, kStore, kWidth, kPositions>...};
        kernels.luma[kBlend][kIndex] = {PredictLuma<Sample, kBlend, kWidth, kPositions>...};
    }
    kernels.chroma[kStore][kIndex] = PredictChroma<Sample, kStore, kWidth>;
    kernels.chroma[kBlend][kIndex] = PredictChroma<Sample, kBlend, kWidth>;
    kernels.weight[kIndex] = Weight<Sample, kWidth>;
    kernels.weightTwo[kIndex] = WeightTwo<Sample, kWidth>;
}

template <class Sample>
InterPredictionKernels<Sample> PlainKernels() {
    constexpr std::make_integer_sequence<int, 16> kPositions;
    InterPredictionKernels<Sample> kernels{};
    AddKernels<Sample, 2>(kernels, kPositions);
    AddKernels<Sample, 4>(kernels, kPositions);
    AddKernels<Sample, 8>(kernels, kPositions);
    AddKernels<Sample, 16>(kernels, kPositions);
    return kernels;
}

}  // namespace

template <class Sample>
const InterPredictionKernels<Sample>& InterPrediction(CpuLevel level) {
    // The pointer's type picks the `UseAvx2InterPrediction` that takes this sample type's table.
    constexpr void (*useAvx2)(InterPredictionKernels<Sample>&) = UseAvx2InterPrediction;
    return SelectKernels<Sample, PlainKernels<Sample>, useAvx2>(level);
}

template const InterPredictionKernels<uint8_t>& InterPrediction(CpuLevel);
template const InterPredictionKernels<uint16_t>& InterPrediction(CpuLevel);

}  // namespace primitives::h264
