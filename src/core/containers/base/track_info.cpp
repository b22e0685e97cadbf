/*
 * Translates between the track types of splitters and the stream types of decoders through two
 * tables, which one template searches in either direction, and maps a channel count to a speaker
 * mask.
 */
#include "core/containers/base/track_info.h"

#include <array>
#include <utility>

namespace qre {
namespace {

// Each type stands in one row only, so a video type translated there and back is unchanged.
constexpr std::pair<TrackType, VideoStreamType> kVideoTypes[] = {
    {TrackType::Mpeg1Video, VideoStreamType::Mpeg1}, {TrackType::Mpeg2Video, VideoStreamType::Mpeg2},
    {TrackType::Mpeg4Video, VideoStreamType::Mpeg4}, {TrackType::H261, VideoStreamType::H261},
    {TrackType::H263, VideoStreamType::H263},        {TrackType::H264, VideoStreamType::H264},
    {TrackType::DvSd, VideoStreamType::DvSd},        {TrackType::Dv50, VideoStreamType::Dv50},
    {TrackType::DvHd, VideoStreamType::DvHd},        {TrackType::DvSl, VideoStreamType::DvSl},
    {TrackType::Vc1, VideoStreamType::Vc1},          {TrackType::Wmv, VideoStreamType::Wmv},
    {TrackType::Mjpeg, VideoStreamType::Mjpeg},      {TrackType::Uncompressed, VideoStreamType::Uncompressed},
    {TrackType::Avs, VideoStreamType::Avs},
};

// A track type stands for the stream type of its first row.
constexpr std::pair<TrackType, AudioStreamType> kAudioTypes[] = {
    {TrackType::Pcm, AudioStreamType::Pcm},
    {TrackType::Lpcm, AudioStreamType::Lpcm},
    {TrackType::Ac3, AudioStreamType::Ac3},
    {TrackType::Aac, AudioStreamType::Aac},
    {TrackType::Aac, AudioStreamType::AacMp4},
    {TrackType::MpegAudio, AudioStreamType::MpegAudio},
    {TrackType::MpegAudio, AudioStreamType::Mpeg1Audio},
    {TrackType::MpegAudio, AudioStreamType::Mpeg1Layer1},
    {TrackType::MpegAudio, AudioStreamType::Mpeg1Layer2},
    {TrackType::MpegAudio, AudioStreamType::Mpeg1Layer3},
    {TrackType::MpegAudio, AudioStreamType::Mpeg2Audio},
    {TrackType::MpegAudio, AudioStreamType::Mpeg2Layer1},
    {TrackType::MpegAudio, AudioStreamType::Mpeg2Layer2},
    {TrackType::MpegAudio, AudioStreamType::Mpeg2Layer3},
    {TrackType::TwinVq, AudioStreamType::TwinVq},
    {TrackType::Dts, AudioStreamType::Dts},
    {TrackType::Vorbis, AudioStreamType::Vorbis},
};

// The `Result` of the first row that holds `key`.
template <class Result, class Table, class Key>
Result Counterpart(const Table& table, Key key) {
    // `std::get` picks the column by its type, so one loop serves both directions. The match is on
    // the whole value, not on bits: a mask such as `AnyVideo` finds no row.
    for (const auto& row : table) {
        if (std::get<Key>(row) == key) return std::get<Result>(row);
    }
    return Result::Unknown;
}

}  // namespace

VideoStreamType VideoStreamTypeOf(TrackType type) {
    return Counterpart<VideoStreamType>(kVideoTypes, type);
}

AudioStreamType AudioStreamTypeOf(TrackType type) {
    // Several stream types share a track type, so a round trip can lose detail: `Mpeg1Layer3`
    // becomes `MpegAudio`, which comes back as `AudioStreamType::MpegAudio`. `Speech` has no row
    // and gives `Unknown`.
    return Counterpart<AudioStreamType>(kAudioTypes, type);
}

TrackType TrackTypeOf(VideoStreamType type) {
    return Counterpart<TrackType>(kVideoTypes, type);
}

TrackType TrackTypeOf(AudioStreamType type) {
    return Counterpart<TrackType>(kAudioTypes, type);
}

uint32_t TrackChannelMask(int channels) {
    // Indexed by the number of channels, and each mask has that many bits set: 5 gives 0x37, which
    // has five.
    constexpr std::array<uint32_t, 7> kMasks = {0, 0x4, 0x3, 0x7, 0x807, 0x37, 0x3F};
    // Both bounds are checked before indexing, so a negative count, or 7 and more, gives 0.
    // `std::ssize` is signed, which keeps the comparison with an `int` signed.
    return channels >= 0 && channels < std::ssize(kMasks) ? kMasks[channels] : 0;
}

}  // namespace qre
