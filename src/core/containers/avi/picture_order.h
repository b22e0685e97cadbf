// AVI has one time for each chunk, its place in the file, which for video is the order in which pictures are decoded.
// Streams whose B pictures are decoded after pictures shown behind them are given the times of display order here.
#pragma once

#include "core/containers/base/data_reader.h"
#include "core/containers/base/track_info.h"
#include "core/containers/index/track_index.h"

namespace qre::avi {

/// For an MPEG-4 Visual or H.264 track whose pictures come out of display order, gives each picture the time of its
/// place in display order, one frame apart from the stream's start, and keeps its place in the file as the time by
/// which it is decoded. A writer puts the first picture decoded at the stream's start, and it is also the first shown,
/// so the pictures keep their distance from the sound (ffmpeg shows such a file as many frames late as the stream
/// reorders). The headers at the start of every chunk are read for it. An empty chunk is a time at which the picture
/// before it is shown again, placed in display order as the pictures' reordering says. Any other track, and one with a
/// chunk whose picture cannot be placed (no picture, several, unknown headers, fields, a chunk that cannot be read),
/// keeps its times. An order that moves a picture more than 16 places is not believed either.
[[nodiscard]] Status TimeInDisplayOrder(DataReader& reader, const TrackInfo& track, TrackIndex& index);

}  // namespace qre::avi
