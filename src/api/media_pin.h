// One elementary stream of a socket.
#pragma once

#include "api/parameter.h"

namespace dazud::kestrune {

/// A stream's description, its parameters, and the id that pairs it with a pin on the other side of a transcoder. A
/// setter answers false when the pin, or the object given to it, is frozen. Getters lend, and may answer null.
class MediaPin final : public ReferenceImp<>, public Immutable {
public:
    /// 0 not connected; a positive id joins an input pin and an output pin; a negative id excludes the pin.
    int32_t connection() const { return connection_; }
    bool setConnection(int32_t id) { return set(connection_, id); }

    codecs::StreamInfo* streamInfo() const { return streamInfo_.get(); }
    bool setStreamInfo(codecs::StreamInfo* info) { return !isFrozen(info) && set(streamInfo_, info); }

    ParameterList* params() const { return params_.get(); }
    bool setParams(ParameterList* params) { return !isFrozen(params) && set(params_, params); }

    /// An unfrozen deep copy. Null when memory runs out.
    RefPtr<MediaPin> clone() const;

private:
    void setMembersImmutable(bool frozen) override;

    int32_t connection_ = 0;
    RefPtr<codecs::StreamInfo> streamInfo_;
    RefPtr<ParameterList> params_ = makeRef<ParameterList>();
};

class MediaPinList final : public GenericList<MediaPin> {};

}  // namespace dazud::kestrune
