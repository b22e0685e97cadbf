/*
 * Builds the table of portable intra prediction and cost kernels for 8-bit and 16-bit samples, and
 * hands it to `SelectKernels` together with the AVX2 override. The slanted modes and all 8x8 luma
 * modes first gather the neighbours into one linear edge, which 8x8 blocks also smooth, and then
 * compute each sample from that edge. The other modes read their neighbours in place. The cost
 * kernels run the same predictors on a private copy of the neighbourhood and compare the results
 * with the source. Position in each table is the mode number, so the order of the entries matters.
 */
#include "primitives/h264/intra_prediction.h"

#include <cstdlib>
#include <utility>

#include "primitives/h264/intra_directions.h"

namespace primitives::h264 {
namespace {

// For 4x4 blocks this is 15 entries: the left side runs upwards in 0 to 4, the corner is 5 and the
// top runs from 6 to 14.
template <int kSize>
using Edge = std::array<int, IntraEdgeLayout<kSize>::kLength>;

// All wanted bits must be present, so `kLeft` needs both halves of the left edge. A `wanted` of 0
// is met by any neighbours, which is how DC is always allowed.
constexpr bool Has(unsigned neighbours, unsigned wanted) {
    return (neighbours & wanted) == wanted;
}

// Rounds to nearest: 10, 20 and 31 give (10 + 40 + 31 + 2) >> 2 = 20.
constexpr int ThreeTap(int before, int centre, int after) {
    return (before + 2 * centre + after + 2) >> 2;
}

// The cast narrows without clipping, so `value` must return something already in the sample range.
// Means of samples are; the plane clips its own.
template <class Sample, class Value>
void Fill(Sample* block, ptrdiff_t stride, int width, int height, Value value) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) block[y * stride + x] = static_cast<Sample>(value(x, y));
    }
}

// `step` may be negative: the gathered left side is summed from its top sample towards lower
// indices.
template <class Sample>
int Sum(const Sample* first, ptrdiff_t step, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += first[i * step];
    return sum;
}

// The mean of those of two runs of `kCount` samples that are not null.
template <int kCount, class Sample>
int DcValue(const Sample* top, const Sample* left, ptrdiff_t leftStep, int bitDepth) {
    // With no neighbours the prediction is mid-grey, 128 for 8-bit samples.
    if (top == nullptr && left == nullptr) return 1 << (bitDepth - 1);
    if (top == nullptr) return (Sum(left, leftStep, kCount) + kCount / 2) / kCount;
    if (left == nullptr) return (Sum(top, 1, kCount) + kCount / 2) / kCount;
    // Both sums are rounded once, together; averaging two already rounded means could give another
    // result.
    return (Sum(top, 1, kCount) + Sum(left, leftStep, kCount) + kCount) / (2 * kCount);
}

template <int kSize, class Sample>
Edge<kSize> GatherEdge(const Sample* block, ptrdiff_t stride, unsigned neighbours) {
    using Layout = IntraEdgeLayout<kSize>;
    // Entries of missing neighbours stay zero. They are harmless only because a mode whose needs
    // are met does not use them.
    Edge<kSize> edge{};
    if (Has(neighbours, kLeft)) {
        // The extra step at y = `kSize` repeats the lowest sample at index 0, which the three-tap
        // filter and the tail of the horizontal-up mode read.
        for (int y = 0; y <= kSize; ++y) edge[Layout::Left(y)] = block[std::min(y, kSize - 1) * stride - 1];
    }
    if (Has(neighbours, kTopLeft)) edge[Layout::kCornerIndex] = block[-stride - 1];
    if (Has(neighbours, kTop)) {
        // Without the top right, the last sample above the block stands in for all of it. The loop
        // below also runs one past the end, since the down-left mode's last sample reads index
        // `Top(2 * kSize)`.
        const int last = (Has(neighbours, kTopRight) ? 2 * kSize : kSize) - 1;
        for (int x = 0; x <= 2 * kSize; ++x) edge[Layout::Top(x)] = block[std::min(x, last) - stride];
    }
    return edge;
}

// 8.3.2.2.1.
Edge<8> SmoothEdge(const Edge<8>& edge, unsigned neighbours) {
    using Layout = IntraEdgeLayout<8>;
    Edge<8> smooth;
    for (int i = 1; i < Layout::kLength - 1; ++i) smooth[i] = ThreeTap(edge[i - 1], edge[i], edge[i + 1]);
    // The loop above mixed the zero of the missing corner into the two samples beside it. Each is
    // redone with itself in the corner's place, so it weighs 3 to 1 against its other neighbour.
    if (!Has(neighbours, kTopLeft)) {
        smooth[Layout::Top(0)] = ThreeTap(edge[Layout::Top(0)], edge[Layout::Top(0)], edge[Layout::Top(1)]);
        smooth[Layout::Left(0)] = ThreeTap(edge[Layout::Left(0)], edge[Layout::Left(0)], edge[Layout::Left(1)]);
    }
    // The loop skips both ends, so they are set here, again as repeats, as the directional taps
    // expect.
    smooth.front() = smooth[1];
    smooth.back() = smooth[Layout::kLength - 2];
    return smooth;
}

// The edge is copied out before anything is written. `neighbours` must meet the needs of `kMode`,
// as this is not checked here.
template <class Sample, int kSize, int kMode>
void PredictBlock(Sample* block, ptrdiff_t stride, unsigned neighbours, int bitDepth) {
    using Layout = IntraEdgeLayout<kSize>;
    Edge<kSize> edge = GatherEdge<kSize>(block, stride, neighbours);
    if constexpr (kSize == 8) edge = SmoothEdge(edge, neighbours);

    if constexpr (kMode == kVertical) {
        Fill(block, stride, kSize, kSize, [&](int x, int) { return edge[Layout::Top(x)]; });
    } else if constexpr (kMode == kHorizontal) {
        Fill(block, stride, kSize, kSize, [&](int, int y) { return edge[Layout::Left(y)]; });
    } else if constexpr (kMode == kDc) {
        // The step is -1 because the left side is stored upwards: `Left(1)` lies one entry before
        // `Left(0)`.
        const int dc = DcValue<kSize>(Has(neighbours, kTop) ? &edge[Layout::Top(0)] : nullptr,
                                      Has(neighbours, kLeft) ? &edge[Layout::Left(0)] : nullptr, -1, bitDepth);
        Fill(block, stride, kSize, kSize, [dc](int, int) { return dc; });
    } else {
        Fill(block, stride, kSize, kSize, [&](int x, int y) {
            // In a 4x4 vertical-right block, x = 0, y = 3 gives `Left(1)`, index 3, with three
            // taps: left samples 2, 1 and 0 weighted 1, 2, 1. At x = 1, y = 0 it gives the mean of
            // top samples 0 and 1.
            const auto [i, threeTap] = DirectionalTap<kSize>(kMode, x, y);
            return threeTap ? ThreeTap(edge[i - 1], edge[i], edge[i + 1]) : (edge[i] + edge[i + 1] + 1) >> 1;
        });
    }
}

template <class Sample, int kWidth, int kHeight>
void PredictVertical(Sample* block, ptrdiff_t stride, unsigned, int) {
    for (int y = 0; y < kHeight; ++y) std::copy_n(block - stride, kWidth, block + y * stride);
}

template <class Sample, int kWidth, int kHeight>
void PredictHorizontal(Sample* block, ptrdiff_t stride, unsigned, int) {
    for (int y = 0; y < kHeight; ++y, block += stride) std::fill_n(block, kWidth, Sample{block[-1]});
}

// 8.3.1.2.3 and 8.3.3.3: neither needs the corner or the top right, so neither gathers the edge.
template <class Sample, int kSize>
void PredictDc(Sample* block, ptrdiff_t stride, unsigned neighbours, int bitDepth) {
    const int dc = DcValue<kSize>(Has(neighbours, kTop) ? block - stride : nullptr,
                                  Has(neighbours, kLeft) ? block - 1 : nullptr, stride, bitDepth);
    Fill(block, stride, kSize, kSize, [dc](int, int) { return dc; });
}

// 8.3.4.1 to 8.3.4.3: a 4x4 block on just one edge of the macroblock prefers the neighbour beyond that edge.
template <class Sample, int kWidth, int kHeight>
void PredictChromaDc(Sample* block, ptrdiff_t stride, unsigned neighbours, int bitDepth) {
#pragma GCC unroll 4
    for (int y = 0; y < kHeight; y += 4) {
#pragma GCC unroll 4
        for (int x = 0; x < kWidth; x += 4) {
            // In an 8x8 plane with all neighbours, the blocks at (0, 0) and (4, 4) average both
            // edges, (4, 0) uses only the top and (0, 4) only the left. The preference lapses if
            // the preferred edge is missing, and the other one is used.
            const bool hasTop = Has(neighbours, kTop);
            const bool hasLeft = Has(neighbours, y < kHeight / 2 ? kLeftUpper : kLeftLower);
            const bool useTop = hasTop && !(x == 0 && y > 0 && hasLeft);
            const bool useLeft = hasLeft && !(x > 0 && y == 0 && hasTop);
            const int dc = DcValue<4>(useTop ? block - stride + x : nullptr, useLeft ? block + y * stride - 1 : nullptr,
                                      stride, bitDepth);
            Fill(block + y * stride + x, stride, 4, 4, [dc](int, int) { return dc; });
        }
    }
}

template <class Sample, int kWidth, int kHeight>
void PredictPlane(Sample* block, ptrdiff_t stride, unsigned, int bitDepth) {
    const IntraPlane plane = FitIntraPlane<kWidth, kHeight>(block, stride);
    Fill(block, stride, kWidth, kHeight, [&](int x, int y) {
        // The sum may be negative or beyond the largest sample at the far corners, so it is
        // clipped after the shift from 32nds.
        return ClipSample<Sample>((plane.origin + x * plane.slopeX + y * plane.slopeY) >> 5, bitDepth);
    });
}

// The 4x4 vertical, horizontal and DC modes read their neighbours in place: only the other modes and the filtered 8x8
// edge need the gathered edge.
template <class Sample, int kSize, int... kModes>
auto BlockKernels(std::integer_sequence<int, kModes...>) {
    // `kModes` must count up from 0, or the index would no longer be the mode.
    std::array kernels{PredictBlock<Sample, kSize, kModes>...};
    if constexpr (kSize == 4) {
        kernels[kVertical] = PredictVertical<Sample, 4, 4>;
        kernels[kHorizontal] = PredictHorizontal<Sample, 4, 4>;
        kernels[kDc] = PredictDc<Sample, 4>;
    }
    return kernels;
}

template <class Sample, int kWidth, int kHeight>
auto ChromaKernels() {
    // Order of `IntraChromaMode`, with DC first; the 16x16 luma table below starts with vertical
    // instead.
    return std::array{PredictChromaDc<Sample, kWidth, kHeight>, PredictHorizontal<Sample, kWidth, kHeight>,
                      PredictVertical<Sample, kWidth, kHeight>, PredictPlane<Sample, kWidth, kHeight>};
}

template <class Sample>
auto Luma16x16Kernels() {
    return std::array{PredictVertical<Sample, 16, 16>, PredictHorizontal<Sample, 16, 16>, PredictDc<Sample, 16>,
                      PredictPlane<Sample, 16, 16>};
}

// Predicts into a copy of the block's neighbourhood, so that the block itself is only read.
template <int kSize, class Sample, size_t kModes>
void SadsOfPredictions(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                       unsigned neighbours, int bitDepth,
                       const std::array<typename IntraPredictionKernels<Sample>::Predict, kModes>& predictions,
                       const std::array<uint8_t, kModes>& needs, std::array<int, kModes>& sads) {
    // One row above and one column to the left of the block, with room for a top right: for 4x4,
    // 12 columns hold the corner and 8 top samples.
    constexpr ptrdiff_t kCopyStride = 3 * kSize;
    std::array<Sample, (kSize + 1) * kCopyStride> area{};
    Sample* const copy = &area[kCopyStride + 1];
    // Only 4x4 blocks predict from the top right.
    const int topLength = kSize == 4 && Has(neighbours, kTopRight) ? 2 * kSize : kSize;
    if (Has(neighbours, kTop)) std::copy_n(block - stride, topLength, copy - kCopyStride);
    if (Has(neighbours, kTopLeft)) copy[-kCopyStride - 1] = block[-stride - 1];
    for (int y = 0; y < kSize; ++y) {
        if (Has(neighbours, y < kSize / 2 ? kLeftUpper : kLeftLower)) copy[y * kCopyStride - 1] = block[y * stride - 1];
    }

    for (size_t mode = 0; mode < kModes; ++mode) {
        // The entry in `sads` is left untouched for a skipped mode.
        if (!Has(neighbours, needs[mode])) continue;
        // Each predictor overwrites just the block inside the copy, so the neighbours around it
        // serve every mode in turn.
        predictions[mode](copy, kCopyStride, neighbours, bitDepth);
        int sad = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) sad += std::abs(source[y * sourceStride + x] - copy[y * kCopyStride + x]);
        }
        sads[mode] = sad;
    }
}

template <class Sample>
void Luma4x4Sads(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                 unsigned neighbours, int bitDepth, std::array<int, kIntraBlockModeCount>& sads) {
    static const auto kPredictions = BlockKernels<Sample, 4>(std::make_integer_sequence<int, kIntraBlockModeCount>());
    SadsOfPredictions<4>(source, sourceStride, block, stride, neighbours, bitDepth, kPredictions, kBlockModeNeeds,
                         sads);
}

template <class Sample>
void Luma16x16Sads(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                   unsigned neighbours, int bitDepth, std::array<int, 4>& sads) {
    static const auto kPredictions = Luma16x16Kernels<Sample>();
    SadsOfPredictions<16>(source, sourceStride, block, stride, neighbours, bitDepth, kPredictions, kMode16x16Needs,
                          sads);
}

template <class Sample>
void Chroma8x8Sads(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                   unsigned neighbours, int bitDepth, std::array<int, 4>& sads) {
    static const auto kPredictions = ChromaKernels<Sample, 8, 8>();
    SadsOfPredictions<8>(source, sourceStride, block, stride, neighbours, bitDepth, kPredictions, kChromaModeNeeds,
                         sads);
}

template <class Sample>
IntraPredictionKernels<Sample> PlainKernels() {
    constexpr std::make_integer_sequence<int, kIntraBlockModeCount> kModes;
    return {
        .luma4x4 = BlockKernels<Sample, 4>(kModes),
        .luma8x8 = BlockKernels<Sample, 8>(kModes),
        .luma16x16 = Luma16x16Kernels<Sample>(),
        .chroma = {ChromaKernels<Sample, 8, 8>(), ChromaKernels<Sample, 8, 16>(), ChromaKernels<Sample, 16, 16>()},
        .luma4x4Sads = Luma4x4Sads<Sample>,
        .luma16x16Sads = Luma16x16Sads<Sample>,
        .chroma8x8Sads = Chroma8x8Sads<Sample>,
    };
}

}  // namespace

template <class Sample>
const IntraPredictionKernels<Sample>& IntraPrediction(CpuLevel level) {
    return SelectKernels<Sample, PlainKernels<Sample>, UseAvx2IntraPrediction>(level);
}

// The template is defined in this file, so a further sample type needs its own instantiation here.
template const IntraPredictionKernels<uint8_t>& IntraPrediction(CpuLevel);
template const IntraPredictionKernels<uint16_t>& IntraPrediction(CpuLevel);

}  // namespace primitives::h264
