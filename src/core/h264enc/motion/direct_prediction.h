// The motion that B_Skip, B_Direct_16x16 and B_Direct_8x8 imply (H.264 8.4.1.2).
#pragma once

#include <optional>

#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// The current macroblock as B_Direct_16x16, cut no finer than its motion requires. Nothing if temporal prediction
/// would need a picture that list 0 lacks, or if the co-located picture is the other field of the same frame.
std::optional<MacroblockMode> GetDirectMode(const PictureContext& picture, const ReferenceSet& references,
                                            const H264EncCurrentMB& current, bool spatial);

}  // namespace qre::h264::enc
