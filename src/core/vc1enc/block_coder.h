// From the samples of an 8x8 block to its levels and back, at a picture's quantiser.
#pragma once

#include "core/syntax/vc1/planes.h"
#include "core/vc1enc/macroblock_writer.h"
#include "core/vc1enc/trellis.h"
#include "primitives/vc1/encoding.h"

namespace qre::vc1 {

class BlockCoder {
public:
    /// With `trellis`, the levels of luma blocks that come with a writer are chosen by `Trellis`.
    BlockCoder(Profile profile, const PictureHeader& picture, bool trellis = false);

    void QuantizeIntra(Planes::Block source, CodedBlock& out) const;
    void QuantizeIntra(int block, Planes::Block source, const MacroblockWriter& writer, double lambda,
                       CodedBlock& out) const;
    void QuantizeInter(Planes::Block source, Planes::Block prediction, CodedBlock& out,
                       TransformType transform = TransformType::k8x8) const;

    /// With a transform type for each block, that of a luma block is the one that costs the least in squared error
    /// plus `lambda` times `writer`'s bits; chroma blocks keep the 8x8 transform.
    void QuantizeInter(int block, Planes::Block source, Planes::Block prediction, const MacroblockWriter& writer,
                       double lambda, CodedBlock& out) const;

    /// Both give what a decoder does. An inter block's `target` holds its prediction.
    void ReconstructIntra(const CodedBlock& block, Planes::Block target) const;
    void ReconstructInter(const CodedBlock& block, Planes::Block target) const;

private:
    const primitives::vc1::EncodingKernels& forward_ = primitives::vc1::Encoding();
    const primitives::vc1::InverseTransformKernels& inverse_ = primitives::vc1::InverseTransform();
    Quantizer quantizer_;
    int deadZone_;
    primitives::vc1::ForwardQuantizer acQuantizer_;
    std::array<uint8_t, 8> intraOffset_{};  // A row of what is taken off an intra block's samples.
    bool variableTransform_;
    bool trellis_;
    Scan blockScan_;  // Of 8x8 blocks.
    InterScans subBlockScans_;
    mutable Trellis trellisPaths_;

    void QuantizeInterChoosing(int block, Planes::Block source, Planes::Block prediction,
                               const MacroblockWriter& writer, double lambda, CodedBlock& out) const;
    void QuantizeByTrellis(CodedBlock& out, int first, const MacroblockWriter& writer, bool intraLuma,
                           double lambda) const;
};

/// Takes the prediction off the levels of a macroblock's intra blocks, that of AC levels only if it lowers their
/// energy, and sets their coded blocks to match.
void ChooseACPrediction(const MacroblockSite& site, IntraPredictor& predictor, CodedMacroblock& coded);

}  // namespace qre::vc1
