// Writes and reconstructs the macroblocks of an H.263 picture.
#pragma once

#include "core/h263/advanced_intra.h"
#include "core/h263/encoder/mode_decision.h"
#include "core/syntax/h26x/block_coder.h"

namespace qre::h263 {

/// Serves one picture. The modes of a P picture must have been decided.
class PictureEncoder {
public:
    PictureEncoder(BitWriter& bits, const PictureJob& job, bool intra) : bits_(bits), job_(job), intraPicture_(intra) {}

    void Encode();

private:
    void StartGob(int row);
    void CodeIntra(Vector mb);
    IntraMode ChooseIntraMode(int column);
    int QuantizeAdvancedIntra(int column, IntraMode mode);
    /// False if the macroblock has to be intra after all.
    bool CodeInter(Vector mb);
    bool DcOverflows(int pattern);
    int Quantize(BlockKind kind, int pattern);
    void WriteVector(Vector difference);
    int QuantOf(int block) const;

    BitWriter& bits_;
    const PictureJob& job_;
    bool intraPicture_;
    MacroblockCoder coder_;
    IntraPredictor intraPredictor_;
};

}  // namespace qre::h263
