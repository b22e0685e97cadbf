// Turns one of the core's video encoders into a `Codec`.
#pragma once

#include <memory>

#include "codecs/codec.h"
#include "codecs/media/video_frame.h"
#include "codecs/rational.h"
#include "core/base/video_encoder.h"

namespace dazud::codecs {

/// The core reads each picture where it lies in the input's buffer, and writes straight into the output's. A wrapper
/// names itself, makes its core and fills the core's parameters.
class QreVideoEncoder : public CodecBase {
public:
    /// `output` may be null. Opening an open encoder restarts it.
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;
    /// Takes one picture. One that the core keeps without answering ("No output") stays in the input's buffer.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    int32_t inputBufferSize() override { return requireOpen() ? inputBufferSize_ : 0; }
    int32_t outputBufferSize() override { return requireOpen() ? outputBufferSize_ : 0; }

    /// Drops what the core holds.
    bool resetCore() { return requireOpen() && setStatus(core_->Reset()); }

protected:
    virtual std::unique_ptr<qre::BaseCodec> createCore() const = 0;
    /// The core's parameters, or null after `fail`. `output` and `params` may be null. This one gives plain parameters
    /// with `fillEncoderStreamInfo`, and refuses interlaced video.
    virtual std::unique_ptr<qre::VideoEncoderParams> createCoreParams(const VideoStreamInfo& input,
                                                                      const VideoStreamInfo* output,
                                                                      const CodecParams* params);
    /// May complete the encoder's copy of the input's description. False after `fail`.
    virtual bool checkInput(VideoStreamInfo& /*input*/, const CodecParams* /*params*/) { return true; }

    /// As `fail`, with the component's name as the error's block.
    bool failNamed(CodecError code, NullableString hint = {});

private:
    bool openCore(const VideoStreamInfo& input, const VideoStreamInfo* output, const CodecParams* params);
    bool prepareInputPicture(const VideoStreamInfo& input);
    bool bindInputPicture(const MediaSample& input);
    bool encode(MediaSample* input, MediaSample& output);

    std::unique_ptr<qre::BaseCodec> core_;
    VideoFrame frame_;
    qre::VideoData picture_;  ///< The same layout, as the core wants it.
    int32_t inputBufferSize_ = 0;
    int32_t outputBufferSize_ = 0;
};

/// The stream that an encoder is to make: size and colour format of `input`, the rest as `output`, which may be null,
/// says or else as `input` does. The aspect ratio is that of a pixel, with terms of at most `maxAspectTerm`.
qre::VideoStreamInfo fillEncoderStreamInfo(const VideoStreamInfo& input, const VideoStreamInfo* output,
                                           int32_t maxAspectTerm = 4096);

/// The display ratio of that stream, for a core that wants it in place of the pixel's.
Rational encoderDisplayRatio(const VideoStreamInfo& input, const VideoStreamInfo* output);

}  // namespace dazud::codecs
