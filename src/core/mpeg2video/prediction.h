// Motion-compensated prediction of macroblocks (ISO/IEC 13818-2, 7.6), for the decoder and the encoder.
#pragma once

#include "core/mpeg2video/frame.h"
#include "core/syntax/mpeg2video/tables.h"
#include "primitives/block8x8/half_sample.h"

namespace qre::mpeg2 {

/// In half samples.
struct Vector {
    int x = 0;
    int y = 0;

    bool operator==(const Vector&) const = default;
};

/// Indexed as PMV[r][s]: first or second vector, then forward or backward.
using VectorSet = std::array<std::array<Vector, 2>, 2>;

/// The flag of macroblock_type for direction `s`.
constexpr int DirectionFlag(int s) {
    return kForward >> s;
}

enum class MotionType : uint8_t {
    Whole,   ///< Frame-based in a frame picture, field-based in a field picture.
    Halves,  ///< Field-based in a frame picture, 16x8 in a field picture.
    DualPrime,
};

/// How a macroblock is predicted. The vertical components of field vectors count field lines.
struct Motion {
    int directions = 0;  ///< `kForward`, `kBackward` or both.
    MotionType type = MotionType::Whole;
    VectorSet vectors{};
    std::array<std::array<int, 2>, 2> fieldSelect{};  ///< Indexed as `vectors`.
    std::array<Vector, 2> oppositeParity{};           ///< Dual prime: for each field that the picture holds.
};

enum class Components : uint8_t { All, Luma, Chroma };

/// Predicts the macroblocks of one picture.
class Predictor {
public:
    /// `firstField` is the current frame while its second field is coded as a P picture, else null.
    Predictor(const Geometry& geometry, PictureStructure structure, const Frame& forward, const Frame& backward,
              const Frame* firstField);

    bool IsFramePicture() const { return framePicture_; }
    /// 1 in a bottom field, else 0.
    int Parity() const { return parity_; }
    const Planes& ReferenceFrame(int s) const { return frames_[s]; }
    const Planes& ReferenceField(int s, int parity) const { return fields_[s][parity]; }

    /// The motion of a skipped macroblock: one vector for each direction, from the frame or the same parity.
    Motion Plain(int directions, const std::array<Vector, 2>& vectors = {}) const {
        return {directions, MotionType::Whole, {vectors}, {{{parity_, parity_}}}};
    }

    /// Predicts the macroblock at the luma position (`x`, `y`). False if a vector leaves the reference.
    bool Predict(const Motion& motion, int x, int y, const Planes& target,
                 Components components = Components::All) const;

private:
    struct Area {
        int x;
        int y;
        int height;
        int referenceHeight;
        Components components;
        bool average;
    };

    bool PredictDirection(const Motion& motion, int s, const Area& area, const Planes& target) const;
    bool PredictDualPrime(Vector same, Vector opposite, int parity, Area area, const Planes& target) const;
    bool PredictArea(const Planes& reference, Vector vector, const Area& area, const Planes& target) const;

    bool framePicture_;
    int parity_;
    int width_;
    int height_;
    std::array<Planes, 2> frames_;
    std::array<std::array<Planes, 2>, 2> fields_;
    const primitives::HalfSampleKernels& luma_;
    const primitives::HalfSampleKernels& chroma_;
};

}  // namespace qre::mpeg2
