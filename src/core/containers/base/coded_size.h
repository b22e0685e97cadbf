// The picture size that a video stream codes in its own headers, which a container's description of it may contradict
// when damaged. The containers take this size over their own wherever the codec has one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/containers/base/track_info.h"

namespace qre {

struct CodedSize {
    int width = 0;
    int height = 0;
};

/// From the first header that codes a size in `bytes`: an MPEG-4 video object layer, an H.264 sequence parameter set
/// of an Annex B stream, an H.263 picture header or an MPEG-1/2 sequence header, by `type`. Nothing when `bytes` hold
/// none that can be read, or for another type.
std::optional<CodedSize> FindCodedSize(TrackType type, std::span<const uint8_t> bytes);

/// Whether `FindCodedSize` reads streams of `type`.
bool CodesSize(TrackType type);

/// RFC 6386, 9.1: the size in the header of a VP8 key frame; nothing for an inter frame or damaged data.
std::optional<CodedSize> Vp8KeyFrameSize(std::span<const uint8_t> frame);

}  // namespace qre
