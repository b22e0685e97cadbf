// The encoder behind `H264VideoEncoder`: it stores frames as they come and codes them as they fall due.
#pragma once

#include "core/h264enc/control/frame_compressor.h"
#include "core/h264enc/control/frame_order.h"

namespace qre::h264::enc {

/// Throws `std::bad_alloc` when memory runs out.
class H264CoreEncoder {
public:
    /// See `StreamContext` for the parameters.
    explicit H264CoreEncoder(const H264EncoderParams& checkedParams);

    /// Stores `input`, or begins to drain if it is null, and appends at most one coded frame to `output`.
    /// `EndOfStream` once all are out. A frame that could not be coded is tried again by the next call.
    Status EncodeFrame(const VideoData* input, MediaData& output);
    /// Starts the rate control afresh; `Unsupported`, with the values stored, under constant quantisers.
    Status SetRates(int bitRate, double frameRate);

    const StreamContext& Stream() const { return stream_; }
    /// The parameters in force, with what `GetInfo` reports.
    H264EncoderParams Report();
    /// The frame that was coded last, if any; valid until the next `EncodeFrame`.
    const H264EncoderFrame* CurrentFrame() const { return current_; }

private:
    bool IsInUse(const H264EncoderFrame& frame) const;
    Status StoreInput(const VideoData& input);
    const H264EncoderFrame* NearestEarlierReference(const H264EncoderFrame& frame) const;

    StreamContext stream_;
    std::unique_ptr<SamplePipeline> pipeline_;
    std::vector<std::unique_ptr<H264EncoderFrame>> frames_;
    FrameOrder order_;
    FrameCompressor compressor_;
    H264EncoderFrame* current_ = nullptr;
};

}  // namespace qre::h264::enc
