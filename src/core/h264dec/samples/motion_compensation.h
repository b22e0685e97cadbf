// H.264 8.4.2: the prediction of the samples of an inter macroblock.
#pragma once

#include "core/h264dec/parsing/macroblock.h"
#include "primitives/edge_extension.h"
#include "primitives/h264/inter_prediction.h"

namespace qre::h264 {

/// A macroblock whose samples are to be predicted.
template <class Sample>
struct InterMacroblock {
    const Macroblock& record;
    const MacroblockMotion& motion;
    const ReferenceLists& references;
    PlaneSet<Sample> target;
    int x;  ///< In luma samples of the frame or, for a field macroblock, of its field.
    int y;
    int parity;
};

/// `kChroma` is a constant because this is where most samples are made.
template <class Sample, ChromaFormat kChroma>
class MotionCompensator {
public:
    explicit MotionCompensator(const PictureFormat& format) : format_(format) {}

    void PredictInterMB(const InterMacroblock<Sample>& macroblock) {
        switch (macroblock.record.partition) {
            case Partition::Whole: return PredictBlock<16>(macroblock, 0, 0, 16);
            case Partition::Quarters:
                for (int quadrant = 0; quadrant < 4; ++quadrant) {
                    PredictSquare<8>(macroblock, macroblock.record.subPartitions[quadrant], quadrant % 2 * 8,
                                     quadrant / 2 * 8);
                }
                return;
            default: return PredictSquare<16>(macroblock, macroblock.record.partition, 0, 0);
        }
    }

    /// Asks the cache for a quarter of the rows that the macroblocks further right will read if they move alike.
    [[gnu::always_inline]] void Prefetch(const InterMacroblock<Sample>& macroblock) const {
        constexpr int kAhead = 96;
        const int quarter = macroblock.x / kMacroblockSize % 4;
        for (int list = 0; list < 2; ++list) {
            const int refIdx = macroblock.motion.refIdx[list][0];
            if (refIdx < 0) continue;
            const Reference& reference = macroblock.references[list][refIdx];
            const MotionVector vector = macroblock.motion.vectors[list][0];
            const int x = std::clamp(macroblock.x + vector.x / 4 + kAhead, 0, PlaneWidth() - 1);
            const int y = std::clamp(macroblock.y + vector.y / 4 + 4 * quarter, 0, PlaneHeight(reference) - 4);
            const auto source = reference.picture->template Planes<const Sample>(reference.fields);
            for (int row = 0; row < 4; ++row) __builtin_prefetch(source.planes[0] + (y + row) * source.lumaStride + x);
            const Sample* chroma = source.planes[1 + quarter % 2] + (x >> kShiftX);
            const int chromaY =
                std::clamp((y >> kShiftY) - quarter % 2 * 2, 0, (PlaneHeight(reference) >> kShiftY) - 4);
            for (int row = 0; row < 4; ++row) __builtin_prefetch(chroma + (chromaY + row) * source.chromaStride);
        }
    }

private:
    using Kernels = primitives::h264::InterPredictionKernels<Sample>;
    using PredictionUse = primitives::h264::PredictionUse;

    static constexpr int kPlanes = kChroma == kMonochrome ? 1 : 3;
    static constexpr int kShiftX = kChroma == kChroma444 ? 0 : 1;
    static constexpr int kShiftY = kChroma == kChroma420 ? 1 : 0;
    static constexpr int kTapsBefore = primitives::h264::kLumaTapsBefore;
    static constexpr int kTaps = kTapsBefore + primitives::h264::kLumaTapsAfter;
    static constexpr int kScratchStride = 48;
    using Scratch = std::array<Sample, kScratchStride*(kMacroblockSize + kTaps)>;

    // One prediction of a block, whose place is in luma samples of the reference.
    struct Prediction {
        const Reference& reference;
        MotionVector vector;
        int x;
        int y;
        int height;
        int parity;
    };

    // Of luma.
    int PlaneWidth() const { return kMacroblockSize * format_.widthInMbs; }
    int PlaneHeight(const Reference& reference) const {
        return kMacroblockSize * format_.heightInMbs >> int{reference.fields != kBothFields};
    }

    template <int kSize>
    void PredictSquare(const InterMacroblock<Sample>& macroblock, Partition partition, int x, int y) {
        constexpr int kHalf = kSize / 2;
        const int height = partition == Partition::Whole || partition == Partition::LeftAndRight ? kSize : kHalf;
        for (int top = y; top < y + kSize; top += height) {
            if (partition == Partition::Whole || partition == Partition::UpperAndLower) {
                PredictBlock<kSize>(macroblock, x, top, height);
            } else {
                PredictBlock<kHalf>(macroblock, x, top, height);
                PredictBlock<kHalf>(macroblock, x + kHalf, top, height);
            }
        }
    }

    template <int kWidth>
    [[gnu::noinline]] void PredictBlock(const InterMacroblock<Sample>& macroblock, int x, int y, int height) {
        using namespace primitives::h264;
        const int quadrant = QuadrantAt(x / 4, y / 4);
        const std::array<int, 2> refIdx = {macroblock.motion.refIdx[0][quadrant],
                                           macroblock.motion.refIdx[1][quadrant]};
        const auto from = [&](int list) {
            return Prediction{macroblock.references[list][refIdx[list]],
                              macroblock.motion.vectors[list][y + x / 4],
                              macroblock.x + x,
                              macroblock.y + y,
                              height,
                              macroblock.parity};
        };
        PlaneSet<Sample> target = macroblock.target;
        target.planes[0] += y * target.lumaStride + x;
        for (int plane = 1; plane < kPlanes; ++plane)
            target.planes[plane] += (y >> kShiftY) * target.chromaStride + (x >> kShiftX);

        const Prediction first = from(refIdx[0] >= 0 ? 0 : 1);
        Interpolate<kWidth>(first, target, kStore, 0);
        if ((refIdx[0] | refIdx[1]) < 0) return WeightOne<kWidth>(macroblock, first, target);

        const Prediction second = from(1);
        const H264Slice& slice = *macroblock.record.slice;
        if (IsWeighted(first.reference) || IsWeighted(second.reference)) {
            return WeightTwo<kWidth>(slice, first, second, target);
        }
        const int weight =
            slice.HasImplicitWeights() ? macroblock.references.ImplicitWeight(refIdx[0], refIdx[1]) : kEqualWeight;
        Interpolate<kWidth>(second, target, kBlend, weight);
    }

    template <int kWidth>
    [[gnu::always_inline]] void Interpolate(const Prediction& from, const PlaneSet<Sample>& target, PredictionUse use,
                                            int weight) {
        const Reference& reference = from.reference;
        const PlaneSet<const Sample> source = reference.picture->template Planes<const Sample>(reference.fields);
        const bool isField = reference.fields != kBothFields;
        const int width = PlaneWidth();
        const int height = PlaneHeight(reference);
        InterpolateLuma<kWidth>(from, {source.planes[0], source.lumaStride, width, height}, target, use, weight);
        if constexpr (kChroma != kMonochrome) {
            // 8.4.1.4: in 4:2:0 the chroma rows of the two fields are a quarter of a row out of step.
            const int shift = kChroma == kChroma420 && isField ? 2 * (from.parity - ParityOf(reference.fields)) : 0;
            const int x = (4 * from.x + from.vector.x) * (2 >> kShiftX);
            const int y = (4 * from.y + from.vector.y) * (2 >> kShiftY) + shift;
            InterpolateChroma<(kWidth >> kShiftX)>(source, width >> kShiftX, height >> kShiftY, x, y,
                                                   from.height >> kShiftY, target, use, weight);
        }
    }

    template <int kWidth>
    [[gnu::always_inline]] void InterpolateLuma(const Prediction& from, primitives::SampleArea<const Sample> plane,
                                                const PlaneSet<Sample>& target, PredictionUse use, int weight) {
        const int x = from.x + (from.vector.x >> 2);
        const int y = from.y + (from.vector.y >> 2);
        const int fractionX = from.vector.x & 3;
        const int fractionY = from.vector.y & 3;
        const auto inside = [](int start, int length, bool fractional, int size) {
            return start >= kTapsBefore * int{fractional} &&
                   start + length + (kTaps - kTapsBefore) * int{fractional} <= size;
        };
        const Sample* source = &edges_[0][kTapsBefore * (kScratchStride + 1)];
        ptrdiff_t stride = kScratchStride;
        if (inside(x, kWidth, fractionX != 0, plane.width) && inside(y, from.height, fractionY != 0, plane.height))
            [[likely]] {
            source = plane.origin + y * plane.stride + x;
            stride = plane.stride;
        } else {
            primitives::CopyWithEdgeExtension<Sample>(
                plane, x - kTapsBefore, y - kTapsBefore,
                {edges_[0].data(), kScratchStride, kWidth + kTaps, from.height + kTaps});
        }
        kernels_.luma[use][primitives::h264::WidthIndex(kWidth)][4 * fractionY + fractionX](
            target.planes[0], target.lumaStride, source, stride, from.height, weight, format_.lumaDepth);
    }

    // The position is in eighths of a sample.
    template <int kWidth>
    [[gnu::always_inline]] void InterpolateChroma(const PlaneSet<const Sample>& planes, int planeWidth, int planeHeight,
                                                  int x, int y, int height, const PlaneSet<Sample>& target,
                                                  PredictionUse use, int weight) {
        primitives::h264::ChromaPair<const Sample> source = {edges_[0].data(), edges_[1].data()};
        ptrdiff_t stride = kScratchStride;
        if (x >= 0 && y >= 0 && x <= 8 * (planeWidth - kWidth) && y <= 8 * (planeHeight - height)) [[likely]] {
            stride = planes.chromaStride;
            const ptrdiff_t offset = (y >> 3) * stride + (x >> 3);
            source = {planes.planes[1] + offset, planes.planes[2] + offset};
        } else {
            for (int i = 0; i < 2; ++i) {
                primitives::CopyWithEdgeExtension<Sample>(
                    {planes.planes[i + 1], planes.chromaStride, planeWidth, planeHeight}, x >> 3, y >> 3,
                    {edges_[i].data(), kScratchStride, kWidth + 1, height + 1});
            }
        }
        kernels_.chroma[use][primitives::h264::WidthIndex(kWidth)]({target.planes[1], target.planes[2]},
                                                                   target.chromaStride, source, stride, height, x & 7,
                                                                   y & 7, weight, format_.chromaDepth);
    }

    // Where it is not, explicit weights change nothing.
    static bool IsWeighted(const Reference& reference) {
        return reference.weights.luma_weight_flag || reference.weights.chroma_weight_flag;
    }

    static int Log2Denominator(const H264Slice& slice, int plane) {
        return plane == 0 ? slice.header.weights.luma_log2_weight_denom : slice.header.weights.chroma_log2_weight_denom;
    }

    int ScaledOffset(int offset, int plane) const { return offset * (1 << (format_.Depth(plane) - 8)); }
    static int WidthIndex(int width, int plane) {
        return primitives::h264::WidthIndex(plane == 0 ? width : width >> kShiftX);
    }
    static int Height(int height, int plane) { return plane == 0 ? height : height >> kShiftY; }

    // 8.4.2.3.2.
    template <int kWidth>
    void WeightOne(const InterMacroblock<Sample>& macroblock, const Prediction& from, const PlaneSet<Sample>& target) {
        if (!IsWeighted(from.reference)) return;
        const H264PredWeightTable::Entry& entry = from.reference.weights;
        for (int plane = 0; plane < kPlanes; ++plane) {
            if (!(plane == 0 ? entry.luma_weight_flag : entry.chroma_weight_flag)) continue;
            const auto [weight, offset] = entry.planes[plane];
            kernels_.weight[WidthIndex(kWidth, plane)](
                target.planes[plane], target.Stride(plane), Height(from.height, plane),
                {Log2Denominator(*macroblock.record.slice, plane), weight, 0, ScaledOffset(offset, plane)},
                format_.Depth(plane));
        }
    }

    template <int kWidth>
    [[gnu::noinline]] void WeightTwo(const H264Slice& slice, const Prediction& first, const Prediction& second,
                                     const PlaneSet<Sample>& target) {
        std::array<std::array<Sample, kMacroblockSize * kMacroblockSize>, 3> other;
        Interpolate<kWidth>(second,
                            {{other[0].data(), other[1].data(), other[2].data()}, kMacroblockSize, kMacroblockSize},
                            primitives::h264::kStore, 0);
        for (int plane = 0; plane < kPlanes; ++plane) {
            const auto [weight0, offset0] = first.reference.weights.planes[plane];
            const auto [weight1, offset1] = second.reference.weights.planes[plane];
            const int offset = (ScaledOffset(offset0 + offset1, plane) + 1) >> 1;
            kernels_.weightTwo[WidthIndex(kWidth, plane)](
                target.planes[plane], target.Stride(plane), other[plane].data(), kMacroblockSize,
                Height(first.height, plane), {Log2Denominator(slice, plane), weight0, weight1, offset},
                format_.Depth(plane));
        }
    }

    const PictureFormat format_;
    const Kernels& kernels_ = primitives::h264::InterPrediction<Sample>();
    std::array<Scratch, 2> edges_{};  // For blocks that reach outside their reference.
};

}  // namespace qre::h264
