// H.264 8.3 to 8.5: the samples of a row of parsed macroblocks, before deblocking.
#pragma once

#include "core/h264dec/parsing/macroblock.h"

namespace qre::h264 {

/// How the missing macroblocks of each column of units were filled, for those below them.
enum class Concealment : uint8_t { Temporal, Spatial };
using ConcealmentColumns = std::vector<Concealment>;

/// Missing macroblocks are predicted from a reference as the ones above them were, or drawn on from those above
/// where the picture does not resemble the reference; without either they become grey. `above` is the row before,
/// while it has not been deblocked, and `columns` the same for every row of a picture. `Sample` is the type that the
/// picture has.
template <class Sample>
void ReconstructRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records, const MacroblockRow* above,
                    ConcealmentColumns& columns);

}  // namespace qre::h264
