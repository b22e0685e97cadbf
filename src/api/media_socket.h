// One input or output of a transcoding.
#pragma once

#include <kestrune/cxx/stream.h>

#include "api/media_pin.h"
#include "codecs/media/metadata.h"

namespace dazud::kestrune {

/// Where the bytes are (a file, a stream, or neither when they are pushed or pulled), what they are, and the streams in
/// them. A setter answers false when the socket, or the object given to it, is frozen. Getters lend, and all but `pins`
/// may answer null.
class MediaSocket final : public ReferenceImp<>, public Immutable {
public:
    const char16_t* file() const { return file_.wide(); }
    bool setFile(const char16_t* file) { return set(file_, file); }

    Stream* stream() const { return stream_.get(); }
    bool setStream(Stream* stream) { return set(stream_, stream); }

    codecs::StreamType streamType() const { return streamType_; }
    bool setStreamType(codecs::StreamType type) { return set(streamType_, type); }

    codecs::StreamSubType streamSubType() const { return streamSubType_; }
    bool setStreamSubType(codecs::StreamSubType subType) { return set(streamSubType_, subType); }

    ParameterList* params() const { return params_.get(); }
    bool setParams(ParameterList* params) { return !isFrozen(params) && set(params_, params); }

    MediaPinList* pins() const { return pins_.get(); }

    /// The media time in seconds at which an input starts.
    double timePosition() const { return timePosition_; }
    bool setTimePosition(double seconds) { return set(timePosition_, seconds); }

    codecs::Metadata* metadata() const { return metadata_.get(); }
    bool setMetadata(codecs::Metadata* metadata) { return !isFrozen(metadata) && set(metadata_, metadata); }

    /// An unfrozen deep copy that shares the stream. Null when memory runs out.
    RefPtr<MediaSocket> clone() const;

private:
    void setMembersImmutable(bool frozen) override;

    NullableString file_;
    RefPtr<Stream> stream_;
    codecs::StreamType streamType_ = codecs::StreamType::Unknown;
    codecs::StreamSubType streamSubType_ = codecs::StreamSubType::Unknown;
    RefPtr<MediaPinList> pins_ = makeRef<MediaPinList>();
    RefPtr<ParameterList> params_ = makeRef<ParameterList>();
    RefPtr<codecs::Metadata> metadata_;
    double timePosition_ = 0.0;
};

class MediaSocketList final : public GenericList<MediaSocket> {};

}  // namespace dazud::kestrune
