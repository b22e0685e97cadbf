// Translation between the tracks and frames of the core's containers and the codec layer's streams and samples.
#pragma once

#include <optional>

#include "codecs/media/media_sample.h"
#include "codecs/media/splitter_info.h"
#include "core/containers/base/muxer.h"
#include "core/containers/base/splitter.h"

namespace dazud::codecs {

/// Replaces `info` by a description of what `splitter` has found, with one stream for each track.
qre::Status splitterInfoFromCore(qre::Splitter& splitter, RefPtr<SplitterInfo>& info);

/// Gives `sample` a copy of `frame`, its times and its key-frame flag. An end time before the start time is dropped.
qre::Status copyFrameToSample(const qre::MediaData& frame, MediaSample& sample);

/// One track for each input of a multiplexer; nothing when one of them is neither audio nor video.
std::optional<std::vector<qre::TrackParams>> muxerTracksToCore(const GenericList<StreamInfo>& inputs);

}  // namespace dazud::codecs
