// The picture size that a video stream codes in its own headers, which a container's description of it may contradict
// when damaged, and the layout and range of its samples, which a container may not describe at all. The containers
// take these over their own wherever the codec has them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/containers/base/track_info.h"
#include "core/syntax/common/aspect_ratio.h"

namespace qre {

struct CodedSize {
    int width = 0;
    int height = 0;
    ColorFormat colorFormat = ColorFormat::None;  ///< Of the decoded pictures.
    bool fullRange = false;  ///< ISO/IEC 14496-2 6.3.2 video_range, H.264 E.2.1 video_full_range_flag.
    /// Of a pixel, as an MPEG-4 video object layer, an H.264 sequence parameter set or an H.263 picture header codes
    /// it; 0:0 where the stream does not say, and for MPEG-1/2 video, whose headers give the display's.
    AspectRatio pixelAspect;
};

/// From the first header that codes a size in `bytes`: an MPEG-4 video object layer, an H.264 sequence parameter set
/// of an Annex B stream, an H.263 picture header or an MPEG-1/2 sequence header, by `type`. Nothing when `bytes` hold
/// none that can be read, or for another type.
std::optional<CodedSize> FindCodedSize(TrackType type, std::span<const uint8_t> bytes);

/// The layout in which a JPEG image's samples are coded (ITU-T T.81, B.2.2): GRAY for one component, YUV420, YUV422
/// or YUV444 for YCbCr sampled so, BGR24 for any other; None where `image` holds no frame header before its scan.
ColorFormat JpegColorFormat(std::span<const uint8_t> image);

/// Whether `FindCodedSize` reads streams of `type`.
bool CodesSize(TrackType type);

/// `x`:`y` in lowest terms; 0:0 where a term is 0 or does not fit an `int`.
AspectRatio ReducedAspect(uint64_t x, uint64_t y);

/// The pixel of a picture of `width` by `height` that is shown at `displayWidth` by `displayHeight`; 0:0 where a size
/// is 0.
AspectRatio PixelAspectOfDisplay(int width, int height, uint32_t displayWidth, uint32_t displayHeight);

/// Gives `video` the aspect of a pixel, `pixel`, in the terms that its description keeps: those of a pixel, or of the
/// display for MPEG-1/2 video, whose headers give that. Nothing for 0:0.
void SetPixelAspect(TrackType type, AspectRatio pixel, VideoStreamInfo& video);

/// RFC 6386, 9.1: the size in the header of a VP8 key frame; nothing for an inter frame or damaged data.
std::optional<CodedSize> Vp8KeyFrameSize(std::span<const uint8_t> frame);

}  // namespace qre
