// The H.264 encoder (ITU-T H.264), which writes the byte stream format of Annex B.
#pragma once

#include <memory>

#include "core/h264enc/encoder_params.h"
#include "core/syntax/h264/pps.h"

namespace qre {

namespace h264::enc {
class H264CoreEncoder;
}

class H264VideoEncoder : public VideoEncoder {
public:
    H264VideoEncoder();
    ~H264VideoEncoder() override;

    /// Takes `H264EncoderParams`, or plain `VideoEncoderParams` for the default settings.
    Status Init(BaseCodecParams* params) override;
    /// `in` is a `VideoData`; its frame type, if it has one, is obeyed. A call that succeeds may append nothing, while
    /// B frames wait. After a null `in` further input is ignored, until `Reset`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    /// Gives the parameters as they were normalised, and the size of a buffer that holds any frame.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Begins a new stream with the same parameters.
    Status Reset() override;
    /// Changes bit rate and frame rate, and nothing else. `Unsupported` if neither differs, or the quantisers are
    /// constant.
    Status SetParams(BaseCodecParams* params) override;

    /// Null before `Init`.
    const h264::H264SeqParamSet* GetSPS() const;
    const h264::H264PicParamSet* GetPPS() const;

private:
    Status Start(const H264EncoderParams& checkedParams);

    std::unique_ptr<h264::enc::H264CoreEncoder> core_;
};

std::unique_ptr<VideoEncoder> CreateH264VideoEncoder();

}  // namespace qre
