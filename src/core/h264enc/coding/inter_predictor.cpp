/*
 * Builds the encoder's inter prediction from reference planes, for luma and chroma and for one or
 * two references per partition. The two public-looking entry points for a whole macroblock walk
 * its partitions and write into the slice's canvas, while `PredictLuma` and `ChromaCost` work on a
 * single partition and leave the canvas alone unless given it. Partition positions and sizes count
 * in units of 4 luma samples, which explains the factors of 4 for luma and 2 for chroma.
 */
#include "core/h264enc/coding/inter_predictor.h"

namespace qre::h264::enc {
namespace {

using primitives::h264::kEqualWeight;
using primitives::h264::WidthIndex;

// Vectors that are derived, not searched, may point anywhere. This moves a block in to where it finds the same samples.
template <class Sample>
int WithinBorder(int position, int size) {
    // Takes whole sample positions; the callers keep the fraction of the vector apart and apply it
    // after the clamp.
    return std::clamp(position, -ReferencePlanes<Sample>::kReachBefore,
                      size - 1 + ReferencePlanes<Sample>::kReachAfter);
}

}  // namespace

template <class Sample>
void InterPredictor<Sample>::PredictInterLuma(const MacroblockMode& mode) const {
    mode.ForEachPartition([&](Partition partition) {
        PredictLuma(partition, MotionOf(mode.motion, partition), slice_.luma.Block(partition.FirstBlock()),
                    slice_.kCanvasStride);
    });
}

template <class Sample>
void InterPredictor<Sample>::PredictInterChroma(const MacroblockMode& mode) const {
    if (slice_.format.chromaFormat == kMonochrome) return;
    mode.ForEachPartition([&](Partition partition) {
        const BiMotion motion = MotionOf(mode.motion, partition);
        PredictChroma(partition, motion, Weight(motion), slice_.CanvasView());
    });
}

template <class Sample>
int InterPredictor<Sample>::Weight(const BiMotion& motion) const {
    // Implicit weights exist only for a pair of references, so this test must come before the
    // lookup, which uses both as indices.
    if (motion[0].reference < 0 || motion[1].reference < 0 || slice_.picture.stream.pps.weighted_bipred_idc == 0)
        return kEqualWeight;
    return slice_.references->ImplicitWeight(motion[0].reference, motion[1].reference);
}

template <class Sample>
void InterPredictor<Sample>::PredictLuma(Partition partition, const BiMotion& motion, Sample* out,
                                         ptrdiff_t stride) const {
    // Is 1 when list 0 is unused, so that the only prediction goes straight to `out`. At least one
    // of the two references must be valid.
    const int firstList = motion[0].reference < 0;
    GetRefBlock(partition, firstList, motion[firstList], out, stride);
    if (firstList == 1 || motion[1].reference < 0) return;
    // Room for a 16x16 block, the largest partition, at the stride of 16 that
    // `CombineBiPrediction` assumes.
    alignas(32) std::array<Sample, 256> second;
    GetRefBlock(partition, 1, motion[1], second.data(), 16);
    CombineBiPrediction(partition, Weight(motion), second.data(), out, stride);
}

template <class Sample>
void InterPredictor<Sample>::GetRefBlock(Partition partition, int list, BlockMotion motion, Sample* out,
                                         ptrdiff_t stride) const {
    const ReferencePlanes<Sample>& planes = slice_.PlanesOf(list, motion.reference);
    const auto [vectorX, vectorY] = motion.vector;
    // The shift rounds down, which matches the `& 3` below for negative vectors too: -5 gives -2
    // whole samples and 3 quarters, and 4 * -2 + 3 = -5.
    const int x = WithinBorder<Sample>(16 * slice_.current.x + 4 * partition.x + (vectorX >> 2), planes.Format().width);
    const int y =
        WithinBorder<Sample>(16 * slice_.current.y + 4 * partition.y + (vectorY >> 2), planes.Format().height);
    const auto [first, second] = planes.QuarterSampleOffsets(4 * x + (vectorX & 3), 4 * y + (vectorY & 3));
    const PictureView<Sample>& view = planes.View();
    // Averaging two blocks of the prepared planes gives the quarter sample position. Halving the
    // width of 1, 2 or 4 units gives the table index 0, 1 or 2.
    slice_.halfSamples.average[partition.width / 2](out, stride, view.luma + first, view.luma + second, view.stride,
                                                    4 * partition.height);
}

template <class Sample>
void InterPredictor<Sample>::CombineBiPrediction(Partition partition, int weight, const Sample* second, Sample* out,
                                                 ptrdiff_t stride) const {
    // The weights sum to 64, and the denominator of 2^5 gains one more bit when two predictions
    // are added. With a weight of 16, samples 100 and 60 give (100 * 48 + 60 * 16 + 32) >> 6 = 90.
    const primitives::h264::ExplicitWeights weights = {
        .log2Denominator = 5, .weight = 64 - weight, .secondWeight = weight};
    slice_.inter.weightTwo[WidthIndex(4 * partition.width)](out, stride, second, 16, 4 * partition.height, weights,
                                                            slice_.format.lumaDepth);
}

template <class Sample>
int InterPredictor<Sample>::ChromaOffset(Partition partition, ptrdiff_t stride) const {
    // The format number serves as the vertical factor, 1 for 4:2:0 and 2 for 4:2:2. A partition at
    // x = 2, y = 2 with a stride of 16 starts at 68 in 4:2:0 and at 132 in 4:2:2.
    return static_cast<int>(2 * slice_.format.chromaFormat * partition.y * stride) + 2 * partition.x;
}

template <class Sample>
void InterPredictor<Sample>::PredictChroma(Partition partition, const BiMotion& motion, int weight,
                                           const PictureView<Sample>& macroblock) const {
    const int chromaFormat = slice_.format.chromaFormat;
    const int offset = ChromaOffset(partition, macroblock.chromaStride);
    // The first list in use stores its block and the second blends into it, so a partition that
    // uses only list 1 still stores.
    auto use = primitives::h264::kStore;
    for (int list = 0; list < 2; ++list) {
        const auto [reference, vector] = motion[list];
        if (reference < 0) continue;
        // Tables 8-9 and 8-10: the 4:2:0 chroma of the two fields is not sited alike.
        const int parityOffset = 2 * (slice_.references->parity - slice_.references->lists[list][reference].parity);
        // A quarter luma row is an eighth of a chroma row in 4:2:0, but a quarter of one in 4:2:2,
        // hence the doubling. A vector of 6 means 6 eighths in the first, before the parity
        // offset, and 12 in the second.
        const int eighthsY = chromaFormat == kChroma420 ? vector.y + parityOffset : 2 * vector.y;
        const ReferencePlanes<Sample>& planes = slice_.PlanesOf(list, reference);
        const int x =
            WithinBorder<Sample>(8 * slice_.current.x + 2 * partition.x + (vector.x >> 3), planes.Format().width / 2);
        const int y = WithinBorder<Sample>(chromaFormat * (8 * slice_.current.y + 2 * partition.y) + (eighthsY >> 3),
                                           planes.Format().ChromaHeight());
        const PictureView<Sample>& view = planes.View();
        const ptrdiff_t position = y * view.chromaStride + x;
        slice_.inter.chroma[use][WidthIndex(2 * partition.width)](
            {macroblock.chroma[0] + offset, macroblock.chroma[1] + offset}, macroblock.chromaStride,
            {view.chroma[0] + position, view.chroma[1] + position}, view.chromaStride,
            2 * chromaFormat * partition.height, vector.x & 7, eighthsY & 7, weight, slice_.format.chromaDepth);
        use = primitives::h264::kBlend;
    }
}

template <class Sample>
Cost InterPredictor<Sample>::ChromaCost(Partition partition, const BiMotion& motion) const {
    MacroblockSamples<Sample> prediction;
    // Predicts into a local buffer, so trying a candidate does not disturb the canvas. The cost is
    // taken with equal weights, even where the final prediction would use implicit ones.
    PredictChroma(partition, motion, kEqualWeight, prediction.View());
    // One offset serves both the source and the prediction, so their chroma must be laid out with
    // the same stride.
    const int offset = ChromaOffset(partition, prediction.kStride);
    Cost cost = 0;
    for (int plane = 0; plane < 2; ++plane) {
        cost += slice_.Estimate(2 * partition.width, 2 * slice_.format.chromaFormat * partition.height,
                                slice_.source.Chroma(plane) + offset, prediction.Chroma(plane) + offset,
                                prediction.kStride);
    }
    return cost;
}

// The member bodies are only in this source file, so the sample types that others can link against
// are instantiated here.
template class InterPredictor<uint8_t>;
template class InterPredictor<uint16_t>;

}  // namespace qre::h264::enc
