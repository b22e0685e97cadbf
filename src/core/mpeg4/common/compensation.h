// Motion compensation (ISO/IEC 14496-2, 7.6 and 7.7.2). Vectors may point anywhere: beyond its macroblocks a reference
// repeats its edge.
#pragma once

#include "core/mpeg4/common/motion.h"
#include "core/mpeg4/common/picture.h"
#include "primitives/block8x8/half_sample.h"
#include "primitives/block8x8/quarter_sample.h"

namespace qre::mpeg4 {

/// The chroma vector, in half samples, of a frame-predicted macroblock.
MotionVector ChromaVector(const Motion& motion, bool quarterSample);

/// Predicts from one reference picture, which must outlive it.
class Compensator {
public:
    Compensator(const Picture& reference, bool quarterSample, bool rounding)
        : planes_{reference.GetPlane(0), reference.GetPlane(1), reference.GetPlane(2)},
          quarterSample_(quarterSample),
          rounding_(rounding ? 1 : 0) {}

    /// By one vector, four vectors or field vectors.
    void Predict(const Motion& motion, const Position& at, const MacroblockSamples& target) const;
    /// Replaces `target` by the mean of itself and that prediction.
    void Average(const Motion& motion, const Position& at, const MacroblockSamples& target) const;
    /// 7.6.6: as `Predict`, with frame-predicted luma overlapped by the vectors of the neighbours.
    void PredictOverlapped(const MotionField& field, const Position& at, const MacroblockSamples& target) const;

private:
    // A block's place in its plane, in frame lines. A field block has every second line from `y` on.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int lineStep = 1;
    };

    void PredictBlock(int plane, const Area& area, MotionVector vector, Samples target) const;
    void PredictFields(const Motion& motion, const Position& at, const MacroblockSamples& target) const;
    void PredictChroma(const Motion& motion, const Position& at, const MacroblockSamples& target) const;

    std::array<Plane, 3> planes_;
    bool quarterSample_;
    int rounding_;
    const primitives::HalfSampleKernels& narrow_ = primitives::HalfSample(8);
    const primitives::HalfSampleKernels& wide_ = primitives::HalfSample(16);
    primitives::QuarterSampleKernel quarterKernel_ = primitives::QuarterSample();
};

/// Predicts a macroblock of a B-VOP from the past and the future reference.
inline void PredictBidirectional(const std::array<Compensator, 2>& references, const std::array<Motion, 2>& motion,
                                 BidirectionalType type, const Position& at, const MacroblockSamples& target) {
    const size_t first = type == kBackward ? 1 : 0;
    references[first].Predict(motion[first], at, target);
    if (type == kDirect || type == kInterpolate) references[1].Average(motion[1], at, target);
}

}  // namespace qre::mpeg4
