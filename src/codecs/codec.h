// The base of every decoder, encoder, converter and filter.
#pragma once

#include <kestrune/cxx/codec.h>

#include "codecs/component.h"
#include "codecs/media/media_sample.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

/// Sound whose time lies later than the samples before it reach, by more than this, has a gap, such as lost packets
/// leave: more than a time stamp's rounding, less than the shortest frame of a sound codec.
inline constexpr double kSoundGapTolerance = 0.010;
/// A longer gap than this is a clock that started again or leapt, as the transport stream reader takes one.
inline constexpr double kLongestSoundGap = 10.0;
/// How long the times after a departure from the sound's line must keep to the new line before it is taken for a gap
/// or an overlap: longer than the sound of a PES packet, or of a run of them, that a multiplexer stamps late.
inline constexpr double kSoundLeapConfirmation = 2.0;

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
