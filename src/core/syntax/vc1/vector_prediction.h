// Prediction of a motion vector from those of the neighbouring blocks: in progressive pictures (SMPTE 421M 8.3.5.3 and
// 8.4.5), in fields (10.3.5.4 and 10.4.6) and in interlaced frames (10.7.3.5).
#pragma once

#include <algorithm>

#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

/// In place of a luma block's number: the one vector of the whole macroblock.
inline constexpr int kWholeMacroblock = -1;

constexpr int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

constexpr MotionVector Median(MotionVector a, MotionVector b, MotionVector c) {
    return {Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
}

struct VectorPredictor {
    MotionVector vector;
    /// The neighbours disagree, so the predictor is not `vector`: HYBRIDPRED chooses `top` (1) or `left` (0).
    bool hybrid = false;
    MotionVector top;
    MotionVector left;
};

/// Shortens a vector so that at least one row and one column of its block stay inside the picture (8.3.5.3.4).
MotionVector PullBack(MotionVector vector, const MacroblockSite& site, int block = kWholeMacroblock);

/// For a progressive P picture. The macroblock's earlier blocks must have their vectors.
VectorPredictor PredictProgressiveVector(const MacroblockSite& site, int block);
/// For a progressive B picture.
MotionVector PredictProgressiveBVector(const MacroblockSite& site, Direction direction, Profile profile);

/// For P and B fields.
class FieldVectorPredictor {
public:
    FieldVectorPredictor(const MacroblockSite& site, const PictureHeader& picture, Direction direction, int block);

    /// With two references: whether MVDATA's "dominant" field is that of the other parity.
    bool OppositeDominates() const;
    /// For a vector into the field of the same or of the other parity.
    VectorPredictor Predict(bool opposite) const;

private:
    struct Candidate {
        bool present = false;
        bool opposite = false;
        MotionVector vector;
    };

    const PictureHeader& picture_;
    Direction direction_;
    std::array<Candidate, 3> candidates_;  // A (top), B, C (left).
    bool oneColumn_;
};

/// For interlaced frames: the predictor of the frame vector or the field vector that `block` is to hold.
MotionVector PredictFrameVector(const MacroblockSite& site, Direction direction, int block);
MotionVector PredictFrameFieldVector(const MacroblockSite& site, Direction direction, int block);

/// The sum, wrapped into the picture's range. `opposite`: a field's vector refers to the other parity.
inline MotionVector AddDifferential(MotionVector predictor, MotionVector differential, const PictureHeader& picture,
                                    bool opposite = false) {
    const auto wrap = [](int value, int limit) { return ((value + limit) & (2 * limit - 1)) - limit; };
    const int scale = picture.IsField() && picture.IsHalfSample() ? 2 : 1;
    const int limitY = picture.range.LimitY() * scale / (picture.twoReferences ? 2 : 1);
    const int bias = opposite && picture.IsBottomField() ? 1 : 0;
    return {wrap(predictor.x + differential.x, picture.range.LimitX() * scale),
            wrap(predictor.y + differential.y - bias, limitY) + bias};
}

}  // namespace qre::vc1
