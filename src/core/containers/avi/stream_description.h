// Describes a stream of an AVI file to the splitter's caller.
#pragma once

#include "core/containers/avi/avi_index.h"
#include "core/containers/base/track_info.h"

namespace qre::avi {

/// Sets the type and the stream description. The type of a codec that the core does not know stays `Unknown`. `Failed`
/// for an audio or video stream without a format, and for interleaved DV of an unknown kind.
Status DescribeStream(const Headers& headers, const Stream& stream, StreamIndex& index, TrackInfo& description);

}  // namespace qre::avi
