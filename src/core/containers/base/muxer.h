// The base of the core's multiplexers: the description of their tracks.
#pragma once

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/media_buffer.h"
#include "core/base/stream_info.h"
#include "core/containers/base/data_writer.h"
#include "core/containers/base/system_stream_type.h"

namespace qre {

enum class MuxerTrackType : uint32_t { Audio = 1, Video = 2 };

struct TrackParams {
    /// A `streamId` of 0 lets the multiplexer choose.
    std::variant<std::monostate, AudioStreamInfo, VideoStreamInfo> info;
    /// Sizes of 0 follow from the bit rate.
    MediaBufferParams buffer;
    /// ISO 639-2 code in lower case; all zero where it is not known.
    std::array<char, 3> language{};
    /// Whether the source marked the track as one to play; empty where it did not say.
    std::optional<bool> playedByDefault;

    /// Null for a track of the other kind.
    const AudioStreamInfo* Audio() const { return std::get_if<AudioStreamInfo>(&info); }
    const VideoStreamInfo* Video() const { return std::get_if<VideoStreamInfo>(&info); }
};

/// A plain value, read during `Init` only.
struct MuxerParams {
    virtual ~MuxerParams() = default;

    SystemStreamType systemStreamType = SystemStreamType::Unknown;
    std::vector<TrackParams> tracks;
    DataWriter* dataWriter = nullptr;  ///< Must outlive the multiplexer's `Close`.
};

/// The order of calls: `Init`, `PutData` for each sample, `PutEndOfStream` for each track, `Close`. Calls for one track
/// must not overlap. A bad track number is `InvalidParameter`.
class Muxer {
public:
    Muxer() = default;
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;
    virtual ~Muxer() = default;

    virtual Status Init(MuxerParams* params) = 0;
    virtual Status Close();

    /// Points `data` at room for one sample; `UnlockBuffer` is `PutData` of what was put there.
    Status LockBuffer(MediaData* data, int track);
    Status UnlockBuffer(MediaData* data, int track);

    /// Copies one sample in. `NoBufferSpace`, and no change, while it does not fit: feed the other tracks and retry.
    virtual Status PutData(MediaData* data, int track) = 0;
    /// `PutData` to the `index`th track of that kind.
    Status PutVideoData(MediaData* data, int index);
    Status PutAudioData(MediaData* data, int index);
    virtual Status PutEndOfStream(int track) = 0;
    virtual Status Flush() = 0;

    /// The number of the `index`th track of that kind; -1 when there are fewer.
    int GetTrackIndex(MuxerTrackType type, int index) const;
    /// Whether the track has data to write and, if so, its time.
    virtual Status GetTrackStatus(int track, double& time) = 0;

protected:
    /// Takes over the tracks, with default buffer sizes filled in.
    Status CopyMuxerParams(const MuxerParams* params);
    Status CheckTrack(int track) const;

    std::vector<TrackParams> tracks_;

private:
    std::vector<std::vector<uint8_t>> inputRooms_;
};

}  // namespace qre
