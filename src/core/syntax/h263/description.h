// Describes an H.263 stream from a picture header, for the containers.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre {

/// Fills `info` from the picture whose start code opens `data`. NotEnoughData for fewer than 14
/// bytes, InvalidStream for a bad PTYPE, Failed for a bad PLUSPTYPE. `info` changes only on
/// success, and keeps its size when the picture does not state one.
[[nodiscard]] Status ParseH263PictureHeader(std::span<const uint8_t> data, VideoStreamInfo& info);

}  // namespace qre
