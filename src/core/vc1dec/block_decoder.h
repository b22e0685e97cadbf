// The block layer: transform types and coefficients, from the bits into the picture (SMPTE 421M 7.1.4, 8.1.3
// and 8.3.6).
#pragma once

#include "core/syntax/vc1/code_tables.h"
#include "core/syntax/vc1/scans.h"
#include "core/vc1dec/code_lookups.h"
#include "core/vc1dec/overlap_smoother.h"

namespace qre::vc1 {

/// Serves one slice, and borrows all that it is given.
class BlockDecoder {
public:
    BlockDecoder(BitReader& bits, Profile profile, const PictureHeader& picture, const CodeLookups& codes,
                 IntraPredictor& predictor, OverlapSmoother& smoother, int columns);

    /// Decodes the current macroblock's blocks onto its prediction, at whose corner `target` begins; blocks that are to
    /// be smoothed go to the smoother instead. After a failure the decoder is of no further use.
    [[nodiscard]] bool Decode(const MacroblockSite& site, bool acPrediction, const Planes& target);

private:
    Coefficient ReadEscaped(const AcLookup& lookup);
    void ReadEscapeSizes();
    int ReadCoefficients(const AcLookup& lookup, Scan scan, int position, int step, int deadZone);

    int ReadDcDifferential(int block, int quant);
    bool DecodeIntraBlock(const MacroblockSite& site, int block, bool acPrediction, Planes::Block target);

    TransformChoice ReadQuadrants(TransformType type);
    TransformChoice ReadTransform(std::optional<int> symbol);
    bool DecodeInterBlock(TransformChoice choice, Quantizer quantizer, Planes::Block target);

    const primitives::vc1::InverseTransformKernels& kernels_ = primitives::vc1::InverseTransform();
    BitReader& bits_;
    const PictureHeader& picture_;
    const CodeLookups& codes_;
    IntraPredictor& predictor_;
    OverlapSmoother& smoother_;
    InterScans interScans_;
    int intraOffset_ = kIntraOffset;

    std::optional<TransformType> sharedTransform_;  // Of the current macroblock's remaining blocks.
    int escapeLevelBits_ = 0;                       // 0 until the slice has sent the sizes.
    int escapeRunBits_ = 0;
    alignas(32) std::array<int16_t, 64> coefficients_{};  // All zero between blocks.
};

}  // namespace qre::vc1
