// The deblocking filter of H.263 Annex J.
#pragma once

#include "core/h263/motion.h"

namespace qre::h263 {

/// Filters every block edge that touches a coded macroblock, but none of a concealed one.
void Deblock(Frame& frame, const MotionField& macroblocks, bool modifiedQuant);

}  // namespace qre::h263
