// Finds the first frame header of an audio track and describes the track from it.
#pragma once

#include <cstdint>
#include <span>

#include "core/containers/base/track_info.h"

namespace qre {

struct AudioHeaderSearch {
    bool found = false;
    size_t offset = 0;  ///< Of the header; without one, how many bytes cannot begin one.
};

/// MPEG audio and ADTS headers count only when the next frame's agrees, or when no more data will come (`ended`).
/// Tracks of a kind that has no frame headers are "found" at offset 0.
AudioHeaderSearch ParseAudioHeader(std::span<const uint8_t> data, bool ended, TrackInfo& track);

}  // namespace qre
