// The H.263 encoder: I and P pictures, with Annexes D, F, I and T on request.
#pragma once

#include "core/h263/encoder/params.h"

namespace qre {

/// Takes `H263EncoderParams`, or plain `VideoEncoderParams` for the defaults. Sides are multiples of 4, up to
/// 2048x1152.
class H263VideoEncoder : public h26x::Encoder {
public:
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    /// Makes the next picture an I picture.
    Status Reset() override;

private:
    bool EncodePicture(BitWriter& bits, const h26x::EncoderFrames& frames, int64_t number, bool intra,
                       int quant) override;

    h263::EncoderSetup setup_;
    h263::MotionField motion_;
    std::vector<int> sad_;
    int rounding_ = 0;
};

std::unique_ptr<VideoEncoder> CreateH263VideoEncoder();

}  // namespace qre
