// The block layer of H.263 (clause 5.4), with its variants of Annexes I, S and T and of FLV.
#pragma once

#include "core/h263/advanced_intra.h"
#include "core/h263/picture_header.h"

namespace qre::h263 {

/// Each reads and dequantises the blocks of a macroblock. After a failure `residual` must be cleared.
[[nodiscard]] bool ReadIntraBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant,
                                   Residual& residual);
[[nodiscard]] bool ReadInterBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant,
                                   Residual& residual);
/// Gives the differences from the prediction.
[[nodiscard]] bool ReadAdvancedIntraBlocks(BitReader& bits, const PictureHeader& header, int pattern, int quant,
                                           IntraMode mode, Residual& residual);

}  // namespace qre::h263
