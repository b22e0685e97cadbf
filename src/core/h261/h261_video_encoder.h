// The H.261 encoder: QCIF or CIF at 29.97 Hz or a whole fraction of it.
#pragma once

#include "core/syntax/h26x/encoder.h"

namespace qre {

struct H261EncoderParams : h26x::EncoderParams {
    H261EncoderParams() { IntraPeriod = 50; }
    Status ReadParamFile(std::u16string_view fileName) override;

    int FrameSkip = 1;       ///< Periods of the picture clock from one picture to the next.
    int MaxPictureKbit = 0;  ///< For CIF, and at least 256; QCIF has a quarter.
};

/// Takes `H261EncoderParams`, or plain `VideoEncoderParams` for the defaults.
class H261VideoEncoder : public h26x::Encoder {
public:
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Reset() override { return Status::NotImplemented; }

private:
    bool EncodePicture(BitWriter& bits, const h26x::EncoderFrames& frames, int64_t number, bool intra,
                       int quant) override;

    H261EncoderParams params_;
};

std::unique_ptr<VideoEncoder> CreateH261VideoEncoder();

}  // namespace qre
