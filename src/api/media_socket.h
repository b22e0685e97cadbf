// One input or output of a transcoding.
#pragma once

#include <kestrune/cxx/stream.h>

#include <optional>
#include <vector>

#include "api/media_pin.h"
#include "codecs/media/metadata.h"

namespace dazud::kestrune {

/// Where the bytes are (a file, a stream, or neither when they are pushed or pulled), what they are, and the streams in
/// them. A setter answers false when the socket, or the object given to it, is frozen. Getters lend, and all but `pins`
/// may answer null.
class MediaSocket final : public ReferenceImp<>, public Immutable {
public:
    /// Setting a file or a stream, even the same one again, forgets what the library found in the last one.
    const char16_t* file() const { return file_.wide(); }
    bool setFile(const char16_t* file);

    Stream* stream() const { return stream_.get(); }
    bool setStream(Stream* stream);

    codecs::StreamType streamType() const { return streamType_; }
    bool setStreamType(codecs::StreamType type);

    codecs::StreamSubType streamSubType() const { return streamSubType_; }
    bool setStreamSubType(codecs::StreamSubType subType);

    ParameterList* params() const { return params_.get(); }
    bool setParams(ParameterList* params) { return !isFrozen(params) && set(params_, params); }

    MediaPinList* pins() const { return pins_.get(); }

    /// The media time in seconds at which an input starts.
    double timePosition() const { return timePosition_; }
    bool setTimePosition(double seconds) { return set(timePosition_, seconds); }

    codecs::Metadata* metadata() const { return metadata_.get(); }
    bool setMetadata(codecs::Metadata* metadata);

    /// For the library: what it has found in the file or the stream, or guessed from the file's name. They count as
    /// the application's own until it sets another file or stream, which takes the found pins away again and gives
    /// back the type, subtype and metadata that the socket had before. False when the socket is frozen.
    bool setFoundType(codecs::StreamType type, codecs::StreamSubType subType);
    bool setFoundMetadata(codecs::Metadata* metadata);
    bool addFoundPin(MediaPin* pin);

    /// An unfrozen deep copy that shares the stream. Null when memory runs out.
    RefPtr<MediaSocket> clone() const;

private:
    /// What the socket held before the library changed it, and the pins that the library added.
    struct Findings {
        std::optional<codecs::StreamType> type;
        std::optional<codecs::StreamSubType> subType;
        std::optional<RefPtr<codecs::Metadata>> metadata;
        std::vector<RefPtr<MediaPin>> pins;
    };

    void setMembersImmutable(bool frozen) override;
    void forgetFindings();

    NullableString file_;
    RefPtr<Stream> stream_;
    codecs::StreamType streamType_ = codecs::StreamType::Unknown;
    codecs::StreamSubType streamSubType_ = codecs::StreamSubType::Unknown;
    RefPtr<MediaPinList> pins_ = makeRef<MediaPinList>();
    RefPtr<ParameterList> params_ = makeRef<ParameterList>();
    RefPtr<codecs::Metadata> metadata_;
    double timePosition_ = 0.0;
    Findings findings_;
};

class MediaSocketList final : public GenericList<MediaSocket> {};

}  // namespace dazud::kestrune
