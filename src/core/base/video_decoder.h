// The base of the core's video decoders, and how their pictures reach the caller.
#pragma once

#include <memory>

#include "core/base/base_codec.h"
#include "core/base/video_data.h"

namespace qre {

struct VideoDecoderParams : BaseCodecParams {
    static constexpr uint32_t kReorder = 4;           ///< Deliver pictures in display order.
    static constexpr uint32_t kSwappedWords = 0x100;  ///< The input's 32-bit words are already byte-swapped.

    VideoStreamInfo info;
    uint32_t flags = 0;
    uint32_t trickModes = 0;
    double playbackRate = 1.0;
    /// Turns a decoded picture into the caller's output, and must outlive the decoder. Null: a `VideoProcessing` chain.
    BaseCodec* postProcessing = nullptr;
};

class VideoDecoder : public BaseCodec {
public:
    /// Copy the stream description out of and into the decoder.
    Status GetInfo(BaseCodecParams* params) override;
    Status SetParams(BaseCodecParams* params) override;

    /// Decoding speed: `SkipVideoFrame` asks that `count` more pictures be dropped.
    virtual Status ResetSkipCount() = 0;
    virtual Status SkipVideoFrame(int count) = 0;
    virtual int GetNumOfSkippedFrames() = 0;

    /// Delivers the last picture again, through `stage` or else the decoder's own post-processing.
    virtual Status PreviewLastFrame(VideoData* out, BaseCodec* stage = nullptr);
    virtual Status GetUserData(MediaData* /*out*/) { return Status::NotImplemented; }

protected:
    /// For `Init`: takes the parameters' `postProcessing`.
    void SetPostProcessing(BaseCodec* stage);
    /// For `GetFrame`: passes `lastFrame_` to the caller through the post-processing.
    Status DeliverLastFrame(MediaData* out);

    VideoStreamInfo info_;
    VideoData lastFrame_;  ///< Describes the picture most recently decoded, in the decoder's own memory.

private:
    BaseCodec* postProcessing_ = nullptr;
    std::unique_ptr<BaseCodec> defaultPostProcessing_;
};

/// Post-processing that copies no pixel: the output describes the decoder's own picture, until its next call.
class DataPointersCopy : public BaseCodec {
public:
    Status Init(BaseCodecParams*) override { return Status::Ok; }
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams*) override { return Status::Ok; }
    Status Reset() override { return Status::Ok; }
};

}  // namespace qre
