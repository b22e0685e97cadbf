// What the demultiplexers of the containers read here share: a description of the file, made by `open` and kept until
// `close`.
#pragma once

#include "codecs/demuxer.h"

namespace dazud::codecs {

/// Open while it holds a description. `splitterInfo`, `enableStream` and `requireStream` while closed are invalid
/// operations; a stream index that the description does not hold is an invalid parameter.
class DescribedDemuxer : public Component<Demuxer> {
public:
    bool isOpen() const final { return static_cast<bool>(info_); }

    SplitterInfo* splitterInfo() final {
        report(isOpen() ? CodecError::None : CodecError::InvalidOperation);
        return info_.get();
    }

    bool enableStream(int32_t index, bool enable) final {
        if (!requireStream(index)) return false;
        info_->streams()->at(index)->setEnabled(enable);
        return true;
    }

protected:
    /// Begins an `open`: closes, then fails without a stream or on an empty one.
    bool beginOpen(Stream* input) {
        close();
        if (!input) return fail(CodecError::NullPointer);
        return !isEmptyInput(*input) || fail(CodecError::InvalidStream, kEmptyInputHint);
    }

    bool requireStream(int32_t index) {
        return splitterInfo() && (info_->streams()->at(index) || fail(CodecError::InvalidParameter));
    }

    /// The description of a file of `type`, as yet without streams.
    static RefPtr<SplitterInfo> describeFile(StreamType type) {
        auto info = createSplitterInfo();
        info->setStreamType(type);
        info->setStreamSubType(StreamSubType::None);
        return info;
    }

    RefPtr<SplitterInfo> info_;
};

}  // namespace dazud::codecs
