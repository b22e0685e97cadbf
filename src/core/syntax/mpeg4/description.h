// Describes an MPEG-4 Visual stream from its headers, for the containers.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre {

/// Fills `info` from the first video object layer header in `data`, and the range of its samples from a visual object
/// header before it. The frame rate is 0 unless the layer fixes it. InvalidStream without a usable layer; `info`
/// changes only on success.
[[nodiscard]] Status ParseMpeg4VolHeader(std::span<const uint8_t> data, VideoStreamInfo& info);

}  // namespace qre
