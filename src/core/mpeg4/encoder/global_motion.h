// Estimates the motion of a whole picture against its reference, as the warping points of an S-VOP.
#pragma once

#include <optional>

#include "core/mpeg4/encoder/motion_search.h"

namespace qre::mpeg4 {

/// One point is the median of block vectors, searched from `previous`; two and three are a robust fit to tracked
/// features. Nothing if too few features agree.
std::optional<SpriteTrajectory> EstimateGlobalMotion(const SearchSettings& settings, const SpriteTrajectory& previous);

}  // namespace qre::mpeg4
