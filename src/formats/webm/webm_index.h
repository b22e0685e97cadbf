// Where the frames of a WebM file lie, found in one pass of libwebm's parser.
#pragma once

#include <kestrune/cxx/stream.h>
#include <webm/dom_types.h>

#include <string>
#include <vector>

#include "foundation/error_codes.h"

namespace dazud::codecs {

inline constexpr const char* kVp8CodecId = "V_VP8";
inline constexpr const char* kVorbisCodecId = "A_VORBIS";

struct WebmFrame {
    int64_t position = 0;
    int32_t size = 0;
    uint32_t cluster = 0;  ///< An index into `WebmIndex::clusterTimes`.
    double time = 0;       ///< Seconds. The frames of a laced block share one.
    bool key = false;
};

struct WebmTrack {
    webm::TrackEntry entry;
    std::vector<WebmFrame> frames;
    double blockEnd = 0;  ///< Seconds: the latest end of a block that a BlockDuration gives; 0 if none does.
};

/// A track of video or audio in a codec that is not read, which is listed for what it is.
struct UnreadWebmTrack {
    uint64_t number = 0;
    bool video = false;
    std::string codecId;  ///< Printable ASCII, as the file gives it, cut at 32 characters.
};

struct WebmIndex {
    /// The most track entries that are read, as in MP4; a file with more is refused.
    static constexpr size_t kMaxTracks = 1024;

    std::vector<WebmTrack> tracks;  ///< Those of VP8 and Vorbis.
    size_t trackEntries = 0;        ///< All that the track list holds, of any kind.
    std::vector<UnreadWebmTrack> unreadTracks;
    std::vector<double> clusterTimes;
    double duration = -1;    ///< Seconds; negative if the file does not say.
    bool damaged = false;    ///< The frames end where the file stops making sense. Being cut short is no damage.
    int64_t damagedAt = -1;  ///< The byte before which the last damage was found, or -1.
    bool damagedInTrackList =
        false;  ///< The damage that ends the frames lies in the track list, which may lack a track.
};

/// `Unsupported` for anything but a WebM file with its track list, `InvalidStream` for a WebM file damaged before any
/// track, and `StreamRead` when the input fails. Damage before the track list is passed over up to the next element of
/// the segment's, and damage after it up to the next block or cluster; where nothing follows, the frames end there.
CodecError readWebmIndex(Stream& input, WebmIndex& index);

}  // namespace dazud::codecs
