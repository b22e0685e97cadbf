/*
 * Turns what a core splitter reports into the codec layer's stream descriptions, core frames into
 * samples, and multiplexer inputs into core tracks. `splitterInfoFromCore` walks the tracks in
 * order and lets `describeTrack` choose a description for each; the numeric fields come from the
 * converters in core_types. The demultiplexer passes a stream's index to the splitter as its track
 * number, so the order and number of streams must match the tracks. Nothing is kept between calls.
 */
#include "codecs/containers/core_tracks.h"

#include <cmath>

#include "codecs/core/core_types.h"
#include "codecs/rational.h"

namespace dazud::codecs {
namespace {

RefPtr<StreamInfo> describeVideo(const qre::VideoStreamInfo& core) {
    auto video = createVideoStreamInfo();
    // The result is ignored: a coding without a table row leaves type and ID unset, but the sizes
    // and rates are still worth showing.
    videoInfoFromCore(core, *video);
    // For these two the core's aspect ratio is that of the display, not of a pixel.
    if (video->streamType() == StreamType::MPEG1_Video || video->streamType() == StreamType::MPEG2_Video) {
        video->setDisplayRatioWidth(core.aspectRatioX);
        video->setDisplayRatioHeight(core.aspectRatioY);
    }
    // A zero term is no usable ratio, so the frame's own size stands in, which means square
    // pixels: 720 by 576 goes on as 720:576.
    if (video->displayRatioWidth() == 0 || video->displayRatioHeight() == 0) {
        video->setDisplayRatioWidth(core.width);
        video->setDisplayRatioHeight(core.height);
    }
    reduceDisplayRatio(*video);
    return video;
}

// What the container says of a track that is not read: its kind, and what is known of its format.
RefPtr<StreamInfo> describeUnreadTrack(const qre::TrackInfo& track) {
    RefPtr<StreamInfo> description;
    if (track.video) {
        description = describeVideo(*track.video);
    } else if (track.audio) {
        auto audio = createAudioStreamInfo();
        audioInfoFromCore(*track.audio, *audio);
        description = audio;
    } else {
        description = makeRef<GenericStreamInfo>();
    }
    // Set here for all three cases: a generic description has no ID yet, and the converters set
    // one only for a coding they know.
    description->setID(static_cast<int32_t>(track.streamId));
    description->setUnreadFormat(track.unreadCoding);
    return description;
}

// Null for a track of no known kind.
RefPtr<StreamInfo> describeTrack(const qre::TrackInfo& track) {
    // Tested before the kind, so an unread track keeps the container's details even when its type
    // says audio or video.
    if (!track.unreadCoding.empty()) return describeUnreadTrack(track);
    // A track whose details are absent is described from default values rather than as null, which
    // would make it a track of no known kind.
    if (qre::IsVideo(track.type)) return describeVideo(track.video.value_or(qre::VideoStreamInfo{}));
    if (qre::IsAudio(track.type)) {
        auto audio = createAudioStreamInfo();
        audioInfoFromCore(track.audio.value_or(qre::AudioStreamInfo{}), *audio);
        return audio;
    }
    if (!qre::HasAny(track.type, qre::TrackType::Teletext)) return {};
    auto text = makeRef<GenericStreamInfo>(MediaType::Text);
    text->setStreamType(StreamType::Teletext);
    text->setID(static_cast<int32_t>(track.streamId));
    return text;
}

}  // namespace

qre::Status splitterInfoFromCore(qre::Splitter& splitter, RefPtr<SplitterInfo>& info) {
    const qre::SplitterInfo* core = nullptr;
    // `info` is replaced only after the core has answered, so a failure leaves the caller's old
    // description in place.
    if (const qre::Status status = splitter.GetInfo(core); status != qre::Status::Ok) return status;
    if (!core) return qre::Status::NotInitialized;

    info = createSplitterInfo();
    const FullStreamType container = containerTypeFromCore(core->systemStreamType).value_or(FullStreamType{});
    info->setStreamType(container.type);
    info->setStreamSubType(container.subType);
    info->setPresentationStart(core->presentationStart);
    // An end that is zero, negative, infinite or NaN is not passed on; `info` keeps its initial
    // end.
    if (core->end > 0 && std::isfinite(core->end)) info->setEnd(core->end);
    for (const auto& track : core->tracks) {
        RefPtr<StreamInfo> description = describeTrack(*track);
        RefPtr<MediaBuffer> config;
        // A track of no known kind still takes a place in the list. Skipping it would shift the
        // index of the streams behind it.
        if (!description) {
            description = makeRef<GenericStreamInfo>();
        } else {
            description->setProgramNumber(static_cast<int32_t>(track->programNumber));
            description->setLanguage(track->language);
            // Three states: without a word from the container the choice stays as it was created.
            if (track->playedByDefault) {
                description->setTrackChoice(*track->playedByDefault ? TrackChoice::Default : TrackChoice::NotDefault);
            }
            if (!track->decoderConfig.empty()) config = createMediaBuffer(track->decoderConfig);
        }
        info->addStream(description, config)->setEnabled(track->enabled);
    }
    return qre::Status::Ok;
}

qre::Status copyFrameToSample(const qre::MediaData& frame, MediaSample& sample) {
    MediaBuffer* buffer = sample.buffer();
    // A buffer that somebody else holds or lent keeps its contents.
    if (buffer && buffer->count() == 1 && !buffer->external()) {
        buffer->clear();
        if (!buffer->append(frame.Data())) return qre::Status::OutOfMemory;
    } else {
        sample.setBuffer(createMediaBuffer(frame.Data()));
        if (!sample.buffer()) return qre::Status::OutOfMemory;
    }
    sample.setStartTime(frame.GetStartTime());
    // An equal start and end are kept. Start 2.0 with end 0.0 gives `kNoTime`.
    sample.setEndTime(frame.GetStartTime() > frame.GetEndTime() ? kNoTime : frame.GetEndTime());
    sample.setFlags(frame.frameType == qre::FrameType::I ? kSampleKeyFrame : 0);
    return qre::Status::Ok;
}

std::optional<std::vector<qre::TrackParams>> muxerTracksToCore(const GenericList<StreamInfo>& inputs) {
    std::vector<qre::TrackParams> tracks;
    for (const auto& input : inputs) {
        if (const AudioStreamInfo* audio = asAudio(input.get())) {
            tracks.emplace_back().info = audioInfoToCore(*audio);
        } else if (const VideoStreamInfo* video = asVideo(input.get())) {
            tracks.emplace_back().info = videoInfoToCore(*video);
        } else {
            // One unusable input drops the whole list, so a result has exactly one track for each
            // input, in the same order.
            return std::nullopt;
        }
        tracks.back().language = input->language();
        // `Unknown` leaves the optional empty, which differs from an explicit false for
        // `NotDefault`.
        if (input->trackChoice() != TrackChoice::Unknown) {
            tracks.back().playedByDefault = input->trackChoice() == TrackChoice::Default;
        }
    }
    return tracks;
}

}  // namespace dazud::codecs
