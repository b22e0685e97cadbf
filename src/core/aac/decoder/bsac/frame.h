// An access unit of the ER BSAC object type (ISO/IEC 14496-3, 4.4.2.6), which codes the same values as a
// raw_data_block in layers of rising precision and bandwidth.
#pragma once

#include "core/aac/decoder/raw_data_block.h"

namespace qre::aac::bsac {

/// Reads the first one or two `channels` into one element of `block`, with at most `layerLimit` enhancement layers
/// unless that is negative. A frame that has been cut short gives the layers that are left.
[[nodiscard]] bool DecodeBsacFrame(BitReader& bits, const StreamFormat& format, int channels, int layerLimit,
                                   RawDataBlock& block);

}  // namespace qre::aac::bsac
