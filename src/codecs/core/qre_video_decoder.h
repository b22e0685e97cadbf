// Turns one of the core's video decoders into a `Codec`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/media/video_frame.h"
#include "core/base/video_decoder.h"

namespace dazud::codecs {

/// Copies each picture once, out of the core's memory into a pooled buffer, in the core's own size and colour format
/// and with 8 bits a sample. The output's description always describes the last picture. A wrapper names itself and
/// makes its core.
class QreVideoDecoder : public CodecBase {
public:
    /// `output` may be null. Opening an open decoder restarts it.
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    int32_t inputBufferSize() override { return outputBufferSize(); }
    int32_t outputBufferSize() override;
    int32_t bufferFlags() const override { return kCodecSuppliesBuffer; }

    /// Drops what the core holds, as after a seek.
    bool resetCore() { return requireOpen() && setStatus(core_->Reset()); }

protected:
    virtual std::unique_ptr<qre::BaseCodec> createCore() const = 0;
    /// The widest and highest picture that the core decodes, or 0 to leave the check to the core alone.
    virtual int32_t largestSide() const { return 0; }
    /// The core's parameters, with what is peculiar to it; the fields of the base class are filled in afterwards.
    virtual std::unique_ptr<qre::VideoDecoderParams> createCoreParams(const CodecParams* /*params*/) const {
        return std::make_unique<qre::VideoDecoderParams>();
    }

private:
    bool openCore(StreamInfo* input, StreamInfo* output, const CodecParams* params);
    bool refuseLargerPictures(const VideoStreamInfo& input);
    bool decode(MediaSample* input, MediaSample& output);
    bool deliverPicture(MediaSample& output);
    bool describePicture();
    RefPtr<MediaBuffer> takeBuffer();

    qre::DataPointersCopy passThrough_;
    std::unique_ptr<qre::BaseCodec> core_;
    qre::VideoData picture_;  ///< Points into the core's memory.
    bool concealDefects_ = true;
    bool fed_ = false;         ///< Input with data has come since open.
    bool delivered_ = false;   ///< A picture has gone out since open.
    std::string lastRefusal_;  ///< The last reason that the core gave, for a stream that ends without a picture.

    RefPtr<VideoStreamInfo> outputInfo_;
    VideoFrame frame_;
    qre::ColorFormat coreFormat_ = qre::ColorFormat::None;  ///< Of the pictures that `frame_` is laid out for.
    std::vector<RefPtr<MediaBuffer>> pool_;                 ///< A buffer is free when nobody else holds it.
};

}  // namespace dazud::codecs
