// Describes a track of an MP4 file to the splitter's caller.
#pragma once

#include "core/containers/base/track_info.h"
#include "core/containers/index/track_index.h"
#include "core/containers/mp4/movie.h"

namespace qre::mp4 {

/// Each sets the type, the stream description and the decoder configuration. The type of a format that the core does
/// not know stays `Unknown`.
void DescribeAudioTrack(const Track& track, std::span<const uint8_t> firstSample, TrackInfo& description);
Status DescribeVideoTrack(const Track& track, std::span<const uint8_t> firstSample, TrackInfo& description);

/// Where no box gives the track's bit rate, it is the bytes of its samples over its duration, as ffmpeg gives it.
void DescribeBitRateFromSamples(TrackIndex& samples, TrackInfo& description);

/// A track that its edit list shows through a single segment ends with that segment (ISO/IEC 14496-12, 8.6.6), where
/// that comes before the end of its media, as ffmpeg gives its duration. The rates stay those of all its samples.
void EndWithEditList(const Track& track, const Timing& movie, TrackInfo& description);

}  // namespace qre::mp4
