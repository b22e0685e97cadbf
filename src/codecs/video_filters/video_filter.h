// What the video filters share: opening and closing, and laying pictures over the samples' buffers.
#pragma once

#include "codecs/codec.h"
#include "codecs/media/video_frame.h"
#include "primitives/picture/picture_view.h"

namespace dazud::codecs {

using primitives::picture::PictureView;

/// Lay `frame` over the buffer's data, or over the room behind it. False when that is less than one picture.
[[nodiscard]] bool bindFrameToData(MediaBuffer& buffer, VideoFrame& frame);
[[nodiscard]] bool bindFrameToFreeSpace(MediaBuffer& buffer, VideoFrame& frame);
/// Removes one picture from the front of the buffer's data.
void consumeFrameData(MediaBuffer& buffer, const VideoFrame& frame);
/// Adds the picture that was written behind the buffer's data, with zeros in whatever pads its rows.
void commitFrameData(MediaBuffer& buffer, const VideoFrame& frame);

/// The kernels' pixel format of a colour format; BGRA32 keeps its alpha there.
primitives::PixelFormat pixelFormatOf(ColorFormat format);
/// An attached frame, top row first, as the pixel kernels take it. `bottomUp` counts for BGR formats only.
PictureView viewOf(const VideoFrame& frame, bool bottomUp);

class VideoFilter : public CodecBase {
public:
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) final;
    /// Takes one picture and appends one, with the same times. An empty input does nothing: nothing is held back.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() final;
    int32_t inputBufferSize() final { return requireOpen() ? in_.frame.sizeInBytes() : 0; }
    int32_t outputBufferSize() final { return requireOpen() ? out_.frame.sizeInBytes() : 0; }

protected:
    struct Side {
        PictureView view() const { return viewOf(frame, info->frameBottomUp()); }

        RefPtr<VideoStreamInfo> info;
        VideoFrame frame;
    };

    /// Takes the settings and forgets the last stream. `in_` and `out_` are laid out. A failure sets the error.
    virtual bool configure(CodecParams* params) = 0;
    /// Writes `target` from `source`. A failure sets the error.
    virtual bool filter(const PictureView& source, const PictureView& target) = 0;
    /// What `process` does once both frames are bound.
    virtual bool advance(MediaSample& input, MediaSample& output);

    bool sameFormat() const { return in_.frame.colorFormat() == out_.frame.colorFormat(); }
    bool sameSize() const {
        return in_.frame.width() == out_.frame.width() && in_.frame.height() == out_.frame.height();
    }

    Side in_;
    Side out_;
};

}  // namespace dazud::codecs
