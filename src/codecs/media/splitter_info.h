// What a demultiplexer has found in its input.
#pragma once

#include "codecs/media/metadata.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

/// One stream of a demultiplexer.
class SplitterStreamInfo final : public ReferenceImp<> {
public:
    /// Borrowed.
    StreamInfo* streamInfo() const { return streamInfo_.get(); }
    void setStreamInfo(RefPtr<StreamInfo> info) { streamInfo_ = std::move(info); }

    /// The bytes that a decoder needs before the first sample, borrowed; null when there are none.
    MediaBuffer* decoderConfig() const { return decoderConfig_.get(); }
    void setDecoderConfig(RefPtr<MediaBuffer> config) { decoderConfig_ = std::move(config); }

    /// A frame in front of the first sample that `Demuxer::read` does not deliver, since it holds no media, and that a
    /// whole copy into a bare file of the same format keeps: the encoder's Xing, Info or VBRI frame of an MP3 file,
    /// with its table of contents and the encoder's delay and padding. Borrowed; null when there is none.
    MediaBuffer* leadingFrame() const { return leadingFrame_.get(); }
    void setLeadingFrame(RefPtr<MediaBuffer> frame) { leadingFrame_ = std::move(frame); }

    /// Whether `Demuxer::read` delivers this stream.
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    RefPtr<StreamInfo> streamInfo_;
    RefPtr<MediaBuffer> decoderConfig_;
    RefPtr<MediaBuffer> leadingFrame_;
    bool enabled_ = false;
};

using SplitterStreamInfoEnum = GenericList<SplitterStreamInfo>;

/// The container's type, its streams and its metadata.
class SplitterInfo final : public ReferenceImp<> {
public:
    StreamType streamType() const { return streamType_; }
    void setStreamType(StreamType type) { streamType_ = type; }

    StreamSubType streamSubType() const { return streamSubType_; }
    void setStreamSubType(StreamSubType subType) { streamSubType_ = subType; }

    /// Borrowed, never null. A stream's place in the list is its index.
    SplitterStreamInfoEnum* streams() const { return streams_.get(); }

    /// Appends a stream, not yet enabled, and lends its entry.
    SplitterStreamInfo* addStream(RefPtr<StreamInfo> info, RefPtr<MediaBuffer> decoderConfig = {}) {
        const auto stream = makeRef<SplitterStreamInfo>();
        stream->setStreamInfo(std::move(info));
        stream->setDecoderConfig(std::move(decoderConfig));
        return streams_->add(stream.get()) ? stream.get() : nullptr;
    }

    /// Borrowed; may be null.
    Metadata* metadata() const { return metadata_.get(); }
    void setMetadata(RefPtr<Metadata> metadata) { metadata_ = std::move(metadata); }

    /// The sample time, in seconds, at which the container's presentation begins; 0 for most. What lies before it is
    /// there to be decoded and not shown: the priming of a sound, or pictures that an MP4 edit list skips.
    double presentationStart() const { return presentationStart_; }
    void setPresentationStart(double seconds) { presentationStart_ = seconds; }

    /// The sample time, in seconds, from which `Demuxer::seek` counts; 0 for most. A transport or program stream's
    /// samples carry the times of its clock, and its positions count from the first time stamp of any stream, which
    /// the first seek finds.
    double positionOrigin() const { return positionOrigin_; }
    void setPositionOrigin(double seconds) { positionOrigin_ = seconds; }

    /// Seconds, counted as `Demuxer::seek` counts, at which the stream that ends last ends, which may be long after
    /// the longest stream's duration where a stream begins late; 0 where it is not known.
    double end() const { return end_; }
    void setEnd(double seconds) { end_ = seconds; }

private:
    StreamType streamType_ = StreamType::Unknown;
    StreamSubType streamSubType_ = StreamSubType::Unknown;
    RefPtr<SplitterStreamInfoEnum> streams_ = makeRef<SplitterStreamInfoEnum>();
    RefPtr<Metadata> metadata_;
    double presentationStart_ = 0;
    double positionOrigin_ = 0;
    double end_ = 0;
};

inline RefPtr<SplitterInfo> createSplitterInfo() {
    return makeRef<SplitterInfo>();
}

}  // namespace dazud::codecs
