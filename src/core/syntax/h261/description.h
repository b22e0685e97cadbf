// Describes an H.261 stream from a picture header, for the containers.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre {

/// Fills `info` from the picture whose byte-aligned start code opens `data`. NotEnoughData for
/// fewer than four bytes.
[[nodiscard]] Status ParseH261PictureHeader(std::span<const uint8_t> data, VideoStreamInfo& info);

}  // namespace qre
