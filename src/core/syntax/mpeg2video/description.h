// Describes an MPEG-1 or MPEG-2 video stream from its headers, for the containers.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre {

/// Fills `info` from the sequence header whose start code opens `data`; the first five bytes of
/// whatever follows the header must be there too. The aspect ratio is that of the display, not of
/// a sample. NotEnoughData when the header is cut short; `info` changes only on success.
[[nodiscard]] Status ParseMpeg2SequenceHeader(std::span<const uint8_t> data, VideoStreamInfo& info);

/// Sets the field order of `info` from the first picture coding extension in `data`.
/// NotEnoughData when there is none.
[[nodiscard]] Status ParseMpeg2PictureCodingExtension(std::span<const uint8_t> data, VideoStreamInfo& info);

}  // namespace qre
