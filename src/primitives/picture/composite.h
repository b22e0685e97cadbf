// Porter-Duff compositing of BGRA32 planes whose colours are not premultiplied.
#pragma once

#include "primitives/picture/picture_view.h"

namespace primitives::picture {

/// Any other value means `Over`.
enum class CompositeMode { Over = 1, In = 2, Out = 3, Atop = 4, Xor = 5, Plus = 6 };

/// Multiplies each pixel's alpha by `opacity`, from 0 to 1; without `hasAlpha` the pixels count as opaque.
void ApplyOpacity(const PlaneView& plane, double opacity, bool hasAlpha);

/// Replaces `background` by the result, whose colour is not divided by its alpha.
void Composite(const PlaneView& foreground, const PlaneView& background, CompositeMode mode);

}  // namespace primitives::picture
