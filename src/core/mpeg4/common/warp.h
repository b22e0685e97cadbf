// Sprite warping and global motion compensation (ISO/IEC 14496-2, 7.8).
#pragma once

#include "core/mpeg4/common/motion.h"
#include "core/mpeg4/common/picture.h"
#include "primitives/block8x8/affine_warp.h"

namespace qre::mpeg4 {

/// The mapping of one S-VOP onto its sprite or reference picture.
class Warp {
public:
    Warp(const VideoObjectLayer& layer, const VopHeader& vop);

    void Predict(const Picture& source, const Position& at, const MacroblockSamples& target) const;
    /// 7.8.7.3: the vector that stands for a macroblock's global motion.
    MotionVector MeanVector(const Position& at) const;

private:
    // In 1/s samples, where s is 2 to the power of `accuracy_`.
    struct Point {
        int64_t x = 0;
        int64_t y = 0;
    };
    // Sample (i, j) lies at (origin + i * across + j * down) >> shift.
    struct Affine {
        Point origin;
        Point across;
        Point down;
        int shift = 0;
    };

    void SetTranslation();
    void SetAffine();
    Point MapPerspective(bool chroma, int i, int j) const;
    template <class Mapping>
    void Resample(Plane source, bool chroma, const Position& at, Samples target, Mapping map) const;

    SpriteParameters sprite_;
    int64_t width_;
    int64_t height_;
    int accuracy_;
    int rounding_;
    int vectorShift_;  // 1 for half-sample vectors, 2 for quarter-sample ones.
    int vectorLimit_;
    int brightness_;
    std::array<Point, 4> corners_;
    std::array<Affine, 2> affine_;  // For luma and for chroma.
    primitives::AffineWarpKernel warp_ = primitives::AffineWarp();
};

}  // namespace qre::mpeg4
