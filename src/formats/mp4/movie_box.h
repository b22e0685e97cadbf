// The boxes of an MP4 file around its media data: the file type, the media data's header and the movie box.
#pragma once

#include "formats/mp4/sample_tables.h"

namespace dazud::codecs::mp4 {

inline constexpr size_t kFileTypeBoxSize = 24;
inline constexpr size_t kMediaDataHeaderSize = 16;

Bytes buildFileTypeBox();

/// Always `kMediaDataHeaderSize` bytes: an empty "free" box and a 32-bit header, or else a 64-bit header. Without a
/// size it is the placeholder that stands in an unfinished file.
Bytes buildMediaDataHeader(std::optional<uint64_t> payloadSize);

/// `fastStart` says that the box will stand between the file type and the media data, not after both. Chunk offsets
/// have 64 bits only when they need them. Nothing when a track's times do not fit its tables.
std::optional<Bytes> buildMovieBox(std::span<const TrackRecord> tracks, bool fastStart);

}  // namespace dazud::codecs::mp4
