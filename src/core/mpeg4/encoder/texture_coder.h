// The texture of one macroblock on its way into the stream: transform, quantisation, prediction and reconstruction.
#pragma once

#include "core/mpeg4/common/coefficient_code.h"
#include "core/mpeg4/common/intra_prediction.h"
#include "primitives/block8x8/dct.h"
#include "primitives/block_cost.h"

namespace qre::mpeg4 {

class TextureCoder {
public:
    TextureCoder(const VideoObjectLayer& layer, const VopHeader& vop, bool shortHeader);

    /// Each makes the levels of the macroblock `at` from `source`, and leaves what they decode to in `target`.
    void CodeIntraMacroblock(const Position& at, int quant, const MacroblockSamples& source,
                             const MacroblockSamples& target);
    /// `target` holds the prediction. Without `codesLuma` only the chroma blocks may be coded.
    void CodeInterTexture(const Position& at, int quant, const MacroblockSamples& source,
                          const MacroblockSamples& target, bool codesLuma = true);

    int Pattern() const { return pattern_; }
    bool FieldDct() const { return residual_.fieldDct; }
    bool AcPrediction() const { return acPrediction_; }
    /// Whether a DC level of the last inter macroblock was beyond the syntax.
    bool DcClipped() const { return dcClipped_; }

    void WriteIntraDcs(BitWriter& bits) const;
    /// The DCs too, unless they have a partition of their own.
    void WriteIntraBlocks(BitWriter& bits) const;
    void WriteInterBlocks(BitWriter& bits) const;

private:
    bool MayUseFieldDct(const Position& at) const;
    bool Quantize(bool intra, int quant, Block& block) const;
    void PredictAc(const std::array<IntraPredictor::Prediction, kBlockCount>& predictions, int quant);
    void WriteIntraDc(BitWriter& bits, int block) const;

    const VideoObjectLayer& layer_;
    bool shortHeader_;
    bool alternateScan_;
    const Scan& defaultScan_;
    const CoefficientCode& intraCode_;
    const CoefficientCode& interCode_;
    const primitives::DctKernels& dct_ = primitives::Dct();
    primitives::BlockCostKernels<uint8_t>::Cost sad_ =
        primitives::BlockCost<uint8_t>().sad[primitives::BlockShape(8, 8)];
    IntraPredictor predictor_;

    alignas(32) std::array<Block, kBlockCount> levels_{};  // As they are written.
    std::array<const Scan*, kBlockCount> scans_{};
    Residual residual_;
    int pattern_ = 0;
    bool acPrediction_ = false;
    bool dcClipped_ = false;
};

}  // namespace qre::mpeg4
