// The description of a track that the MPEG-2 systems demultiplexer has found.
#pragma once

#include <array>
#include <cstdint>

#include "core/containers/base/track_info.h"

namespace qre {

/// The first entry of a teletext descriptor (ETSI EN 300 468, 6.2.43).
struct TeletextInfo {
    std::array<char, 3> language{};
    uint8_t type = 0;
    uint8_t magazine = 0;
    uint8_t page = 0;
};

struct Mpeg2TrackInfo : TrackInfo {
    /// An enabled track, with the empty description that belongs to its type.
    Mpeg2TrackInfo(TrackType trackType, uint32_t id);

    /// Tracks are numbered as they deliver their first frames; -1 until then.
    int outputIndex = -1;
    /// DVD PCM: the bits that a sample takes in the stream. 0 until known, and for a layout that cannot be delivered.
    int storedBitsPerSample = 0;
    TeletextInfo teletext;
};

}  // namespace qre
