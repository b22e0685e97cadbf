// How an H.264 stream is shown: progressive, or its fields in which order, judged by its first picture.
#pragma once

#include <span>

#include "core/base/stream_info.h"
#include "core/syntax/h264/slice_header.h"
#include "core/syntax/h264/sps.h"

namespace qre::h264 {

/// A sequence that allows fields (frame_mbs_only_flag 0) is interlaced, in the order in which `slice`'s picture shows
/// its fields: by pic_struct (Table D-1) when `pictureTiming`, the payload of the picture's timing message, gives it,
/// else by the field that the slice codes, else by the order counts of the frame's two fields (8.2.1), top first
/// when they do not say otherwise.
InterlaceType FieldOrderOf(const H264SeqParamSet& sps, const H264SliceHeader& slice,
                           std::span<const uint8_t> pictureTiming);

}  // namespace qre::h264
