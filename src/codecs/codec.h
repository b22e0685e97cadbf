// The base of every decoder, encoder, converter and filter.
#pragma once

#include <kestrune/cxx/codec.h>

#include "codecs/component.h"
#include "codecs/media/media_sample.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

/// Keeps the open state and the two descriptions: `open` ends with `setOpen`, and `close` calls `setClosed`.
class CodecBase : public Component<Codec> {
public:
    bool isOpen() const final { return open_; }
    StreamInfo* inputStreamInfo() final { return requireOpen() ? input_.get() : nullptr; }
    StreamInfo* outputStreamInfo() final { return requireOpen() ? output_.get() : nullptr; }
    int32_t inputBufferSize() override { return 0; }

protected:
    /// Marks the codec open with these descriptions; may be called again when they change.
    void setOpen(RefPtr<StreamInfo> input, RefPtr<StreamInfo> output) {
        input_ = std::move(input);
        output_ = std::move(output);
        open_ = true;
    }

    void setClosed() {
        input_.reset();
        output_.reset();
        open_ = false;
    }

private:
    RefPtr<StreamInfo> input_;
    RefPtr<StreamInfo> output_;
    bool open_ = false;
};

}  // namespace dazud::codecs
