// Transforms, quantises, writes and reconstructs the blocks of macroblocks (ISO/IEC 13818-2, 6.2.6 and 7.2 to 7.5).
#pragma once

#include "bitstream/bit_writer.h"
#include "core/mpeg2video/encoder/picture_job.h"
#include "primitives/block8x8/dct.h"

namespace qre::mpeg2 {

inline void WriteCode(BitWriter& bits, CodeWord code) {
    bits.Write(code.bits, code.length);
}

/// One for each band. A `target` is written only if the picture is reconstructed.
class BlockCoder {
public:
    explicit BlockCoder(const PictureJob& job);

    void ResetDcPredictors() { dcPredictors_.fill(128 << job_.quantiser.dcPrecision); }
    /// Returns the bits of the AC coefficients.
    int64_t CodeIntra(BitWriter& bits, const Planes& source, const Planes& target, bool fieldDct);

    /// Quantises the residual and keeps it for `CodeResidual`. Returns coded_block_pattern.
    uint32_t QuantiseResidual(const Planes& source, const Planes& prediction, bool fieldDct);
    /// Whether a level of the last residual was cut to the largest that the syntax codes, so that the prediction
    /// and the residual kept fall short of the source by more than the quantiser's step.
    bool ResidualCut() const { return residualCut_; }
    /// Whether a level of an intra block coded since the coder was made was so cut.
    bool IntraLevelsCut() const { return intraCut_; }
    /// Writes `pattern`, which is not 0, and its blocks, and adds them to the prediction in `target`.
    void CodeResidual(BitWriter& bits, uint32_t pattern, const Planes& target, bool fieldDct);

private:
    struct Block {
        alignas(32) std::array<int16_t, 64> levels;
        uint64_t nonZero;  ///< By raster index; without an intra DC.
    };

    bool ReachesLargestLevel(const Block& block) const;
    void WriteDc(BitWriter& bits, int component, int dc);
    void WriteLevels(BitWriter& bits, const Block& block, bool intra) const;
    void DequantiseBlock(Block& block, bool intra) const;

    const PictureJob& job_;
    const BlockKernels& kernels_ = Blocks();
    const primitives::DctKernels& dct_ = primitives::Dct();
    const std::array<uint8_t, 64>& scan_;
    const int blockCount_;
    const int maxLevel_;
    bool residualMayBeCut_ = false;  ///< The quantiser is fine enough for a residual to pass `maxLevel_`.
    bool residualCut_ = false;
    bool intraMayBeCut_ = false;  ///< The same of an intra block's AC coefficients.
    bool intraCut_ = false;
    float intraScale_;
    float nonIntraScale_;
    std::array<float, 64> intraReciprocals_;
    std::array<float, 64> nonIntraReciprocals_;
    std::array<uint64_t, 64> scanBits_;  ///< By raster index, the bit of its position in the scan.
    std::array<int, 3> dcPredictors_{};
    std::array<Block, kMaxBlocks> blocks_;
};

}  // namespace qre::mpeg2
