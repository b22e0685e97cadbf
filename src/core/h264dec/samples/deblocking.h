// H.264 8.7: the deblocking of a row of reconstructed macroblocks.
#pragma once

#include "core/h264dec/parsing/macroblock.h"

namespace qre::h264 {

/// The row `above`, which is null for the first, must have been deblocked. No edge of a missing macroblock is filtered.
/// `Sample` is the type that the picture has.
template <class Sample>
void DeblockRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records, const MacroblockRow* above);

}  // namespace qre::h264
