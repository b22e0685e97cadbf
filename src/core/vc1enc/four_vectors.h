// The macroblocks of P pictures that have four vectors, one for each luma block, of which single blocks may be intra
// instead (SMPTE 421M 8.3.5.2.2, 8.3.5.4 and 8.3.6.5).
#pragma once

#include <bit>

#include "core/vc1enc/mode_decision.h"

namespace qre::vc1 {

/// The intra blocks of a four-vector macroblock whose intra luma blocks are `luma`: with more than two, chroma too.
constexpr uint8_t WithIntraChroma(uint8_t luma) {
    return std::popcount(luma) > 2 ? luma | kBothChromaBlocks : luma;
}

/// Codes the current macroblock as its record says, vectors and intra blocks included. `target`, which begins at the
/// macroblock's corner, receives what a decoder reconstructs.
void CodeFourVectors(const PictureTools& tools, const MacroblockSite& site, const Planes& target,
                     CodedMacroblock& coded);

}  // namespace qre::vc1
