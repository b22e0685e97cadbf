// Reference pictures of another size or shape: H.263 Annexes O and P.
#pragma once

#include "core/h263/picture_header.h"

namespace qre::h263 {

/// P.3 and P.4: warps `source` into `target`, whose border it fills too.
void ResampleReference(const Frame& source, Frame& target, Warp warp, int rounding);

/// O.6: doubles `source` in one direction or both. False if that does not give the size of `target`.
[[nodiscard]] bool UpsampleReferenceLayer(const Frame& source, Frame& target);

}  // namespace qre::h263
