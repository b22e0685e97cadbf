/*
 * Builds the prediction of a macroblock from whole frames or single fields, in one or both
 * directions. Predict takes the directions in turn, PredictDirection handles motion that needs two
 * halves or dual prime, and every path ends in PredictArea, which checks the bounds and runs the
 * kernels. The average flag of the area links these steps: the first prediction is stored, and
 * later ones are averaged into it.
 */
#include "core/mpeg2video/prediction.h"

namespace qre::mpeg2 {

Predictor::Predictor(const Geometry& geometry, PictureStructure structure, const Frame& forward, const Frame& backward,
                     const Frame* firstField)
    : framePicture_(structure == PictureStructure::Frame),
      parity_(structure == PictureStructure::BottomField),
      width_(16 * geometry.MbWidth()),
      height_((framePicture_ ? 16 : 8) * geometry.MbHeight()),
      frames_{forward.View(), backward.View()},
      luma_(primitives::HalfSample(16)),
      chroma_(primitives::HalfSample(16 >> geometry.ChromaShiftX())) {
    for (const int s : {0, 1}) fields_[s] = {frames_[s].Field(0), frames_[s].Field(1)};
    // The second field refers to the first field of its own frame instead of the older field of
    // that parity: for a bottom field, entry 0 becomes the current top field.
    if (firstField != nullptr) fields_[0][1 - parity_] = firstField->View().Field(1 - parity_);
}

// The chroma area lies inside its plane whenever the luma area does, since chroma vectors are rounded towards zero.
inline bool Predictor::PredictArea(const Planes& reference, Vector vector, const Area& area,
                                   const Planes& target) const {
    const int left = 2 * area.x + vector.x;
    const int top = 2 * area.y + vector.y;
    // Positions count half samples. With a width of 720, left may reach 1408, which is sample 704,
    // where 16 samples end exactly at the edge.
    if (left < 0 || left > 2 * (width_ - 16) || top < 0 || top > 2 * (area.referenceHeight - area.height)) return false;

    const auto predict = [&](const primitives::HalfSampleKernels& kernels, int c, int x, int y, int height) {
        const auto kernel = (area.average ? kernels.average : kernels.put[0])[primitives::HalfSamplePhase(x, y)];
        const ptrdiff_t stride = reference.strides[c];
        kernel(target.samples[c], target.strides[c], reference.samples[c] + (y >> 1) * stride + (x >> 1), stride,
               height);
    };
    if (area.components != Components::Chroma) predict(luma_, 0, left, top, area.height);
    if (area.components == Components::Luma) return true;

    // 7.6.3.7.
    const int chromaLeft = reference.chromaShiftX != 0 ? area.x + vector.x / 2 : left;
    // Division truncates towards zero, so -3 becomes -1 where a shift would give -2. With halved
    // chroma, area.y is already the chroma position in half samples.
    const int chromaTop = reference.chromaShiftY != 0 ? area.y + vector.y / 2 : top;
    for (const int c : {1, 2}) predict(chroma_, c, chromaLeft, chromaTop, area.height >> reference.chromaShiftY);
    return true;
}

bool Predictor::PredictDualPrime(Vector same, Vector opposite, int parity, Area area, const Planes& target) const {
    if (!PredictArea(fields_[0][parity], same, area, target)) return false;
    // The area is a by-value copy, so this flag does not leak into the caller's next half.
    area.average = true;
    return PredictArea(fields_[0][1 - parity], opposite, area, target);
}

bool Predictor::PredictDirection(const Motion& motion, int s, const Area& area, const Planes& target) const {
    const bool dualPrime = motion.type == MotionType::DualPrime;
    if (dualPrime && !framePicture_) {
        return PredictDualPrime(motion.vectors[0][0], motion.oppositeParity[0], parity_, area, target);
    }
    for (const int r : {0, 1}) {
        Area half = area;
        half.height = 8;
        half.y = framePicture_ ? area.y / 2 : area.y + 8 * r;
        if (framePicture_) half.referenceHeight /= 2;
        const Planes part = framePicture_ ? target.Field(r) : target.At(0, 8 * r);
        const bool inside = dualPrime
                                ? PredictDualPrime(motion.vectors[0][0], motion.oppositeParity[r], r, half, part)
                                : PredictArea(fields_[s][motion.fieldSelect[r][s]], motion.vectors[r][s], half, part);
        if (!inside) return false;
    }
    return true;
}

bool Predictor::Predict(const Motion& motion, int x, int y, const Planes& target, Components components) const {
    Area area{x, y, 16, height_, components, false};
    bool inside = true;
    for (const int s : {0, 1}) {
        if ((motion.directions & DirectionFlag(s)) == 0) continue;
        if (motion.type == MotionType::Whole) {
            const Planes& reference = framePicture_ ? frames_[s] : fields_[s][motion.fieldSelect[0][s]];
            inside &= PredictArea(reference, motion.vectors[0][s], area, target);
        } else {
            inside &= PredictDirection(motion, s, area, target);
        }
        area.average = true;
    }
    return inside;
}

}  // namespace qre::mpeg2
