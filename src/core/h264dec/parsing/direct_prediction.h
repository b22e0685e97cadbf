// H.264 8.4.1.2: the motion of B macroblocks and quadrants that send none.
#pragma once

#include "core/h264dec/parsing/neighbourhood.h"

namespace qre::h264 {

inline constexpr unsigned kAllQuadrants = 15;

/// The macroblock that is being parsed.
struct MacroblockSite {
    Neighbourhood around;
    Macroblock* record = nullptr;
    MacroblockMotion* motion = nullptr;
    const ReferenceLists* references = nullptr;
    int x = 0;
    int frameRow = 0;  ///< Its row in the `MotionField`.
};

/// Fills in the motion and the partitions of `quadrants`, a bit each. The motion must be that of an intra macroblock
/// before. A whole macroblock gets the largest partitions that its motion allows.
void ComputeDirectMotion(const MacroblockSite& site, unsigned quadrants);

}  // namespace qre::h264
