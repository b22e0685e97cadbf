// H.264 8.2.2: slice groups.
#pragma once

#include "core/h264dec/pictures/slice.h"

namespace qre::h264 {

/// For each unit of the picture of `slice`, in raster order, the next one of its slice group; for the last of a group,
/// the number of units.
std::vector<int> BuildSliceGroupMap(const H264Slice& slice);

}  // namespace qre::h264
