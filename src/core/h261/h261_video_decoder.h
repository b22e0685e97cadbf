// The H.261 decoder: one picture a call, without delay.
#pragma once

#include <optional>

#include "core/syntax/h26x/decoder.h"

namespace qre {

/// An input's picture start code must begin within its first nine bits.
class H261VideoDecoder : public h26x::Decoder {
public:
    Status Reset() override;
    Status ResetSkipCount() override { return Status::NotImplemented; }
    Status SkipVideoFrame(int /*count*/) override { return Status::NotImplemented; }
    int GetNumOfSkippedFrames() override { return 0; }

private:
    void Start(const VideoDecoderParams& params) override;
    Status ReadFirstHeader(std::span<const uint8_t> data) override;
    Status Decode(MediaData* in, MediaData& out) override;
    double PictureTime(int temporalReference, double inputTime);

    std::unique_ptr<h26x::Frame> current_;
    std::unique_ptr<h26x::Frame> reference_;
    std::optional<int> previousReference_;  ///< TR.
    int64_t ticks_ = 0;                     ///< Since `firstTime_`.
    bool hadInput_ = false;
};

std::unique_ptr<VideoDecoder> CreateH261VideoDecoder();

}  // namespace qre
