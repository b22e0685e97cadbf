/*
 * Keeps the track list that a multiplexer works from, with one input room beside each track, and
 * routes the convenience calls to the virtual `PutData`. `CopyMuxerParams` fills both lists
 * together, so the same track number indexes either; until then, and again after `Close`,
 * `CheckTrack` answers `NotInitialized`.
 */
#include "core/containers/base/muxer.h"

namespace qre {
namespace {

constexpr int kDefaultVideoBitrate = 4'000'000;
constexpr int kDefaultAudioBitrate = 100'000;
constexpr int kDefaultBufferCount = 5;

// A buffer holds a second of the stream unless the caller says otherwise.
void FillDefaultSizes(TrackParams& track) {
    int bitrate = track.Video() ? track.Video()->bitrate : track.Audio()->bitrate;
    if (bitrate <= 0) bitrate = track.Video() ? kDefaultVideoBitrate : kDefaultAudioBitrate;

    MediaBufferParams& buffer = track.buffer;
    // Bits per second over 8 gives bytes for one second: the video default of 4,000,000 becomes
    // 500,000 and the audio default 12,500.
    if (buffer.preferredInputSize == 0) buffer.preferredInputSize = bitrate / 8;
    if (buffer.preferredOutputSize == 0) buffer.preferredOutputSize = buffer.preferredInputSize;
    if (buffer.numberOfBuffers == 0) buffer.numberOfBuffers = kDefaultBufferCount;
}

}  // namespace

Status Muxer::Close() {
    inputRooms_.clear();
    tracks_.clear();
    return Status::Ok;
}

Status Muxer::CheckTrack(int track) const {
    if (tracks_.empty()) return Status::NotInitialized;
    return track >= 0 && track < std::ssize(tracks_) ? Status::Ok : Status::InvalidParameter;
}

Status Muxer::LockBuffer(MediaData* data, int track) {
    if (data == nullptr) return Status::NullArgument;
    if (const Status status = CheckTrack(track); Failed(status)) return status;

    std::vector<uint8_t>& room = inputRooms_[track];
    // The room is allocated at the first lock and keeps its size afterwards, so a later lock for
    // the same track hands out the same memory again.
    room.resize(tracks_[track].buffer.preferredInputSize);
    return data->SetBufferPointer(room.data(), room.size());
}

Status Muxer::UnlockBuffer(MediaData* data, int track) {
    return PutData(data, track);
}

Status Muxer::PutVideoData(MediaData* data, int index) {
    return PutData(data, GetTrackIndex(MuxerTrackType::Video, index));
}

Status Muxer::PutAudioData(MediaData* data, int index) {
    return PutData(data, GetTrackIndex(MuxerTrackType::Audio, index));
}

int Muxer::GetTrackIndex(MuxerTrackType type, int index) const {
    for (int track = 0; track < std::ssize(tracks_); ++track) {
        const MuxerTrackType trackType = tracks_[track].Video() ? MuxerTrackType::Video : MuxerTrackType::Audio;
        // `index` counts down on tracks of the wanted kind only. With audio, video, audio and
        // audio index 1, track 0 lowers it to 0 and track 2 is returned.
        if (trackType == type && index-- == 0) return track;
    }
    return -1;
}

Status Muxer::CopyMuxerParams(const MuxerParams* params) {
    if (params == nullptr) return Status::NullArgument;
    // Works on a copy, so a rejected track leaves `tracks_` and the rooms as they were.
    std::vector<TrackParams> tracks = params->tracks;
    for (TrackParams& track : tracks) {
        // Must precede `FillDefaultSizes`, which dereferences `Audio()` whenever `Video()` is
        // null.
        if (!track.Audio() && !track.Video()) return Status::NullArgument;
        FillDefaultSizes(track);
    }
    tracks_ = std::move(tracks);
    inputRooms_.assign(tracks_.size(), {});
    return Status::Ok;
}

}  // namespace qre
