// The zigzag scans of SMPTE 421M 11.9, and which block takes which.
#pragma once

#include <array>
#include <span>

#include "core/syntax/vc1/intra_prediction.h"
#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

/// 8 * row + column of each coefficient, whatever the transform's width.
using Scan = std::span<const uint8_t>;

/// By `TransformType`.
using InterScans = std::array<Scan, 4>;
InterScans InterScansOf(Profile profile, FrameCoding coding);

Scan IntraScanOf(const PictureHeader& picture, bool acPrediction, IntraDirection direction);

}  // namespace qre::vc1
