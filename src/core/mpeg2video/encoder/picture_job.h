// What the bands of one picture share while they are coded.
#pragma once

#include <cstdlib>
#include <span>

#include "core/mpeg2video/encoder/block_kernels.h"
#include "core/mpeg2video/encoder/rate_control.h"
#include "core/mpeg2video/prediction.h"

namespace qre::mpeg2 {

/// How a macroblock is coded; intra if its motion has no direction.
struct Mode {
    Motion motion;
    bool fieldDct = false;

    bool IsIntra() const { return motion.directions == 0; }
};

/// Lasts from picture to picture, and gives later searches their candidates.
struct MacroblockInfo {
    Mode mode;
    bool skipped = false;
    VectorSet vectors{};                    ///< As predictors.
    std::array<Vector, 2> scaledForward{};  ///< Those of the last P picture, over one frame period, times 256.
};

/// A frame or a field.
struct PictureJob {
    const SequenceSetup& setup;
    PictureCodingType type;
    PictureCodingExtension coding;
    Quantiser quantiser;
    MotionRanges ranges;
    int position;          ///< Of a B picture: its distance from the earlier anchor.
    bool afterIntraField;  ///< The second field of an I frame, which may only be predicted from the first.
    bool recoding;         ///< The modes of the last attempt hold.
    /// The rate leaves no more: intra blocks keep their DC alone, and predicted macroblocks carry no residual.
    bool coarsest;
    bool reconstruct;
    const Predictor& predictor;
    Planes source;
    Planes reconstruction;
    std::span<MacroblockInfo> macroblocks;

    int Columns() const { return setup.geometry.MbWidth(); }
    int Rows() const { return static_cast<int>(macroblocks.size()) / Columns(); }
    /// Whether each macroblock chooses between frame and field DCT.
    bool HasDctType() const { return predictor.IsFramePicture() && !coding.framePredFrameDct; }
    /// Whether a residual is too small to be worth coding.
    bool IsNegligible(Moments moments, int varianceLimit) const;
};

inline int Variance(Moments moments) {
    return (64 * moments.squares - moments.sum * moments.sum) >> 12;
}

inline bool PictureJob::IsNegligible(Moments moments, int varianceLimit) const {
    return Variance(moments) <= varianceLimit && std::abs(moments.sum) < 8 * quantiser.scale;
}

/// Room for the samples of one macroblock.
class MacroblockBuffer {
public:
    explicit MacroblockBuffer(const Planes& like)
        : planes_{{&samples_[0], &samples_[256], &samples_[512]}, {16, 16, 16}, like.chromaShiftX, like.chromaShiftY} {}
    MacroblockBuffer(const MacroblockBuffer&) = delete;
    MacroblockBuffer& operator=(const MacroblockBuffer&) = delete;

    const Planes& View() const { return planes_; }

private:
    alignas(32) std::array<uint8_t, 3 * 256> samples_{};
    Planes planes_;
};

using LumaMoments = std::array<Moments, 4>;

/// Of the four luma blocks of a macroblock.
inline LumaMoments MeasureLuma(const BlockKernels& kernels, const Planes& source, const Planes& prediction,
                               bool fieldDct) {
    LumaMoments moments;
    for (const int block : {0, 2}) {
        const BlockView a = source.Block(block, fieldDct);
        const BlockView b = prediction.Block(block, fieldDct);
        kernels.momentsOfPair(a.samples, a.stride, b.samples, b.stride, &moments[block]);
    }
    return moments;
}

}  // namespace qre::mpeg2
