// Translation between the codec layer's descriptions and type codes and the codec core's.
#pragma once

#include <optional>

#include "codecs/media/stream_info.h"
#include "codecs/media/video_frame.h"
#include "core/base/stream_info.h"
#include "core/base/video_data.h"
#include "core/containers/base/system_stream_type.h"

namespace dazud::codecs {

/// A stream type with what the core's codes tell beyond it.
struct FullStreamType {
    StreamType type = StreamType::Unknown;
    StreamSubType subType = StreamSubType::None;
    int32_t mpegVersion = 0;  ///< 1 or 2; 0 where it is unknown or does not apply.

    bool operator==(const FullStreamType&) const = default;
};

struct CoreVideoType {
    qre::VideoStreamType type = qre::VideoStreamType::Unknown;
    qre::VideoStreamSubType subType = qre::VideoStreamSubType::Unknown;
};

/// Nothing, or `Unknown`, for a type that the other side has no code for.
std::optional<FullStreamType> audioTypeFromCore(qre::AudioStreamType type);
std::optional<qre::AudioStreamType> audioTypeToCore(FullStreamType type);
std::optional<FullStreamType> videoTypeFromCore(CoreVideoType type);
std::optional<CoreVideoType> videoTypeToCore(FullStreamType type);
std::optional<FullStreamType> containerTypeFromCore(qre::SystemStreamType type);
qre::SystemStreamType containerTypeToCore(FullStreamType type);

/// How an encoder is told a picture's field order. Anything but the two interlaced types is a frame.
qre::PictureStructure pictureStructureOf(ScanType type);

/// False for an unknown stream type; `info` then has the format's fields, but neither type nor ID.
bool audioInfoFromCore(const qre::AudioStreamInfo& core, AudioStreamInfo& info);
bool videoInfoFromCore(const qre::VideoStreamInfo& core, VideoStreamInfo& info);

/// A stream type that the core has no code for becomes `Unknown`.
qre::AudioStreamInfo audioInfoToCore(const AudioStreamInfo& info);
qre::VideoStreamInfo videoInfoToCore(const VideoStreamInfo& info);

}  // namespace dazud::codecs
