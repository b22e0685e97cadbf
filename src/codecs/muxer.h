// The base of every multiplexer.
#pragma once

#include <kestrune/cxx/muxer.h>

#include "codecs/component.h"
#include "codecs/media/media_sample.h"
#include "codecs/media/metadata.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

/// Keeps what the caller sets before `open`: the container type and the descriptions of the inputs.
class MuxerBase : public Component<Muxer> {
public:
    GenericList<StreamInfo>* inputs() final { return inputs_.get(); }
    StreamType streamType() const final { return streamType_; }
    void setStreamType(StreamType type) final { streamType_ = type; }
    StreamSubType streamSubType() const final { return streamSubType_; }
    void setStreamSubType(StreamSubType subType) final { streamSubType_ = subType; }

private:
    RefPtr<GenericList<StreamInfo>> inputs_ = makeRef<GenericList<StreamInfo>>();
    StreamType streamType_ = StreamType::Unknown;
    StreamSubType streamSubType_ = StreamSubType::Unknown;
};

}  // namespace dazud::codecs
