// The deblocking filter (H.264 8.7) over a whole reconstructed frame or field.
#pragma once

#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// Filters as the picture's slice header says. Rows of macroblocks run side by side, each a little behind the last.
template <class Sample>
void DeblockPicture(const PictureContext& picture, const PictureView<Sample>& samples);

}  // namespace qre::h264::enc
