// The inter prediction of a macroblock, for every kind of picture (SMPTE 421M 8.3.6.5, 10.3.7 and 10.7.4).
#pragma once

#include <array>

#include "core/syntax/vc1/picture_header.h"
#include "core/syntax/vc1/planes.h"
#include "primitives/vc1/interpolation.h"

namespace qre::vc1 {

/// What a reference's samples become before they are used: intensity compensation and range scaling.
struct SampleMap {
    std::array<uint8_t, 256> luma;
    std::array<uint8_t, 256> chroma;
};

/// A frame needs no border: samples outside it are made as they are fetched.
struct ReferenceFrame {
    Planes planes;
    bool interlaced = false;  ///< Coded as fields or an interlaced frame: each field repeats its own edge.
    std::array<const SampleMap*, 2> maps{};  ///< For the top and the bottom field; null leaves it as it is.
};

struct ReferenceFrames {
    std::array<ReferenceFrame, 2> byDirection;
    ReferenceFrame current;  ///< The frame that is predicted; its second field may refer to its first.
};

class MotionCompensator {
public:
    /// Borrows `picture` and `references`.
    MotionCompensator(const StreamParameters& stream, const PictureHeader& picture, const ReferenceFrames& references);

    /// Writes the prediction of the current macroblock's inter blocks to `target`, which begins at its corner, and
    /// completes its record with the chroma vector.
    void Predict(const MacroblockSite& site, const Planes& target);

private:
    // A block of a reference frame. `y` counts the frame's lines, and `lineStep` is 2 for a block of one field.
    struct Source {
        const ReferenceFrame* frame;
        int x;
        int y;
        int lineStep;
        primitives::vc1::Phase phase;
    };
    struct Size {
        int width;
        int height;
    };
    // How many samples before and after a block its interpolation reads.
    struct Reach {
        int before;
        int after;
    };
    // One direction's share in a macroblock's prediction.
    struct Pass {
        const MacroblockSite& site;
        const Planes& target;
        Direction direction;
        bool average;
    };

    void PredictPass(const Pass& pass);
    void PredictWithChromaVector(const Pass& pass);
    void PredictInterlacedParts(const Pass& pass);
    Source Locate(const Pass& pass, MotionVector vector, bool opposite, int size, int x, int y) const;
    Source LocateInFrame(Direction direction, MotionVector vector, int x, int y, int lineStep) const;

    void PredictLuma(const Source& source, Size size, Planes::Block target, bool average);
    void PredictChroma(const Source& source, Size size, primitives::vc1::BlockPair<uint8_t> target, bool average);
    Size ChromaBoundsOf(const ReferenceFrame& frame) const;
    static bool IsInPlace(const Source& source, Size size, Reach reach, Size plane);
    const uint8_t* Gather(const Source& source, Size size, Reach reach, int plane);

    static constexpr int kGatherStride = 48;
    static constexpr int kGatherRows = 20;

    const primitives::vc1::InterpolationKernels& kernels_ = primitives::vc1::Interpolation();
    const PictureHeader& picture_;
    const ReferenceFrames& references_;
    bool advanced_;
    bool fastChroma_;
    Size lumaSize_;  // Beyond which a reference repeats its edge.
    Size chromaSize_;
    std::array<std::array<uint8_t, kGatherStride * kGatherRows>, 3> gathered_{};
};

}  // namespace qre::vc1
