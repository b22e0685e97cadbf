// The two ranges of 8-bit YCbCr samples: full (0 to 255, as JPEG codes them) and studio (ITU-R BT.601: luma 16 to
// 235, chroma 16 to 240 around 128), which is what most video coding standards assume and cannot signal otherwise.
#pragma once

#include "primitives/picture/picture_view.h"

namespace primitives::picture {

/// Whether `NarrowToStudioRange` takes pictures of `format`: the YCbCr formats with 8-bit samples.
bool NarrowsRange(PixelFormat format);

/// Maps every luma and chroma sample of `picture` from full range onto studio range, in place; alpha is kept. False,
/// with nothing changed, for a format that `NarrowsRange` refuses.
[[nodiscard]] bool NarrowToStudioRange(const PictureView& picture);

/// The other way: maps studio-range samples onto full range, in place, for the same formats.
[[nodiscard]] bool WidenToFullRange(const PictureView& picture);

}  // namespace primitives::picture
