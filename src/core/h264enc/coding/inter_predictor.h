// Motion-compensated prediction of the current macroblock (H.264 8.4.2), luma from the planes of half samples.
#pragma once

#include "core/h264enc/coding/slice_state.h"

namespace qre::h264::enc {

/// A vector and the picture of some list that it points into.
struct BlockMotion {
    int reference = kNoReference;
    H264EncMV vector;
};

/// A partition's motion in both lists.
using BiMotion = std::array<BlockMotion, 2>;

inline BiMotion MotionOf(const PartitionedMotion& motion, Partition partition) {
    return {{{motion.Reference(0, partition), motion.Vector(0, partition)},
             {motion.Reference(1, partition), motion.Vector(1, partition)}}};
}

template <class Sample>
class InterPredictor {
public:
    explicit InterPredictor(H264EncSliceState<Sample>& slice) : slice_(slice) {}

    /// Into the slice's canvases.
    void PredictInterLuma(const MacroblockMode& mode) const;
    void PredictInterChroma(const MacroblockMode& mode) const;

    /// These write a partition's block at `out`.
    void PredictLuma(Partition partition, const BiMotion& motion, Sample* out, ptrdiff_t stride) const;
    void GetRefBlock(Partition partition, int list, BlockMotion motion, Sample* out, ptrdiff_t stride) const;
    /// Mixes the list-1 block `second`, whose rows are 16 apart, into the list-0 block at `out`.
    void CombineBiPrediction(Partition partition, int weight, const Sample* second, Sample* out,
                             ptrdiff_t stride) const;
    /// The weight of list 1 for a pair of references, in 64ths.
    int Weight(const BiMotion& motion) const;

    /// The estimate of a partition's chroma. Two lists count equally, whatever their weights.
    Cost ChromaCost(Partition partition, const BiMotion& motion) const;

private:
    void PredictChroma(Partition partition, const BiMotion& motion, int weight,
                       const PictureView<Sample>& macroblock) const;
    int ChromaOffset(Partition partition, ptrdiff_t stride) const;

    H264EncSliceState<Sample>& slice_;
};

}  // namespace qre::h264::enc
