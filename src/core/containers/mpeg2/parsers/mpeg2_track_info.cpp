/*
 * Fills a new track's audio or video description with the stream type and id that follow from its
 * track type, marking H.264 as Annex B.
 */
#include "core/containers/mpeg2/parsers/mpeg2_track_info.h"

namespace qre {

Mpeg2TrackInfo::Mpeg2TrackInfo(TrackType trackType, uint32_t id) {
    type = trackType;
    streamId = id;
    enabled = true;
    if (IsAudio(type)) audio = {.streamType = AudioStreamTypeOf(type), .streamId = id};
    if (IsVideo(type)) video = {.streamType = VideoStreamTypeOf(type), .streamId = id};
    if (type == TrackType::H264) video->streamSubType = VideoStreamSubType::AnnexB;
}

}  // namespace qre
