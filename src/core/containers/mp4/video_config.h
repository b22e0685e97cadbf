// Completes the description of an MP4 video track from its decoder configuration and, where that leaves something
// open, from its first sample. What the configuration does not say stays as the sample entry gave it.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"
#include "core/base/stream_info.h"

namespace qre::mp4 {

/// For MPEG-1 and MPEG-2 video. The sequence header may be in either `config` or `firstSample`.
Status ParseMpeg2VideoConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample,
                             VideoStreamInfo& info);

/// `Failed` without a rectangular video object layer; other faults of the layer are left to the decoder.
Status ParseMpeg4VideoConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample,
                             VideoStreamInfo& info);

/// Reads the first sequence parameter set of an "avcC" box, and the field order by the first sample; a missing or
/// damaged set changes nothing.
void ParseAvcConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample, VideoStreamInfo& info);

}  // namespace qre::mp4
