// The encoder of MPEG-4 Visual (ISO/IEC 14496-2) elementary streams.
#pragma once

#include <memory>

#include "core/mpeg4/encoder/encoder_core.h"

namespace qre {

/// `GetFrame` takes one 4:2:0 picture and appends at most one VOP; a drain ends with `EndOfStream`.
class MPEG4VideoEncoder : public VideoEncoder {
public:
    /// Takes `MPEG4EncoderParams`, or plain `VideoEncoderParams`, which leave the other settings as they are.
    Status Init(BaseCodecParams* params) override;
    /// `NoBufferSpace` when the VOP does not fit, which cannot happen with the suggested output size.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;
    /// Restarts the rate control with another bit rate or frame rate; `Unsupported` if both are as before.
    Status SetParams(BaseCodecParams* params) override;

    /// The warping points of the static-sprite S-VOPs that follow, one du and one dv for each of the layer's points,
    /// in half samples, and their brightness change factor. 0; 1 before `Init`; 2 when a value is out of range,
    /// those before it being stored.
    int SetWarpingPoints(std::span<const int32_t> du, std::span<const int32_t> dv, int32_t brightness);
    /// What the last VOP decodes to.
    const mpeg4::Picture& Reconstruction() const { return core_->Reconstruction(); }

private:
    void ApplyStreamInfo();

    MPEG4EncoderParams params_;
    std::unique_ptr<mpeg4::MPEG4EncoderCore> core_;
    double nextTime_ = 0;
    double frameDuration_ = 0;
};

std::unique_ptr<VideoEncoder> CreateMPEG4VideoEncoder();

}  // namespace qre
