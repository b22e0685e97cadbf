// What a splitter says about one track.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/stream_info.h"

namespace qre {

/// One bit for each kind: video in bits 0 to 15, audio in bits 16 to 27, data with bit 30.
enum class TrackType : uint32_t {
    Unknown = 0,
    Mpeg1Video = 0x1,
    Mpeg2Video = 0x2,
    Mpeg4Video = 0x4,
    H261 = 0x8,
    H263 = 0x10,
    H264 = 0x20,
    DvSd = 0x40,
    Dv50 = 0x80,
    DvHd = 0x100,
    DvSl = 0x200,
    Vc1 = 0x400,
    Wmv = 0x800,
    Mjpeg = 0x1000,
    Uncompressed = 0x2000,
    Avs = 0x4000,
    AnyVideo = 0xFFFF,
    Pcm = 0x10000,
    Lpcm = 0x20000,
    Ac3 = 0x40000,
    Aac = 0x80000,
    MpegAudio = 0x100000,
    TwinVq = 0x200000,
    Dts = 0x400000,
    Vorbis = 0x800000,
    Speech = 0x1000000,  ///< AMR and G.711.
    AnyAudio = 0x0FFF0000,
    SubPicture = 0x10000000,
    DvdNavigation = 0x20000000,
    Teletext = 0x40000000,
    VbiData = 0xC0000000,
};

/// True when `type` has any bit of `kinds`.
constexpr bool HasAny(TrackType type, TrackType kinds) {
    return (static_cast<uint32_t>(type) & static_cast<uint32_t>(kinds)) != 0;
}
constexpr bool IsVideo(TrackType type) {
    return HasAny(type, TrackType::AnyVideo);
}
constexpr bool IsAudio(TrackType type) {
    return HasAny(type, TrackType::AnyAudio);
}

/// Between track types and stream types; `Unknown` where there is no counterpart.
VideoStreamType VideoStreamTypeOf(TrackType type);
AudioStreamType AudioStreamTypeOf(TrackType type);
TrackType TrackTypeOf(VideoStreamType type);
TrackType TrackTypeOf(AudioStreamType type);

/// The speaker mask that MP4 and AVI tracks report for a number of channels; 0 when none fits.
uint32_t TrackChannelMask(int channels);

/// A number from a file as a field of a stream description.
constexpr int ClampToInt(uint64_t value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

/// A plain value. A track of a video type has `video`, one of an audio type `audio`. So has a track of a coding that is
/// not read, which is of type `Unknown` and says in `unreadCoding` what it is.
struct TrackInfo {
    virtual ~TrackInfo() = default;

    TrackType type = TrackType::Unknown;
    uint32_t streamId = 0;       ///< The MP4 track_ID, the AVI stream number, the MPEG-2 PID or stream_id.
    uint32_t programNumber = 0;  ///< In an MPEG-2 transport stream.
    bool enabled = false;        ///< The splitter delivers this track.
    /// ISO 639-2 code in lower case, as the container gives it; all zero when it does not say.
    std::array<char, 3> language{};
    /// Whether the container marks the track as one to play (MP4's track_enabled); empty when it does not say.
    std::optional<bool> playedByDefault;
    std::vector<uint8_t> decoderConfig;  ///< What a decoder needs before the first frame; may be empty.
    std::optional<AudioStreamInfo> audio;
    std::optional<VideoStreamInfo> video;
    /// What the container says that the track holds, where that is not read: a codec and the container's code for it
    /// (`E-AC-3 (stream_type 0x87)`), or the code alone (`sample entry "xdv2"`). Empty for a track that is read.
    std::string unreadCoding;
};

}  // namespace qre
