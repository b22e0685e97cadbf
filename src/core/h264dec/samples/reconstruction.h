// H.264 8.3 to 8.5: the samples of a row of parsed macroblocks, before deblocking.
#pragma once

#include "core/h264dec/parsing/macroblock.h"

namespace qre::h264 {

/// Missing macroblocks are copied from a reference, or become grey. `Sample` is the type that the picture has.
template <class Sample>
void ReconstructRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records);

}  // namespace qre::h264
