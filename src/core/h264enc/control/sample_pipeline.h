// The steps of coding that touch samples, behind one interface for both sample sizes.
#pragma once

#include <memory>
#include <span>

#include "core/base/video_data.h"
#include "core/h264enc/control/slice_coder.h"

namespace qre::h264::enc {

/// It takes only frames that it has made.
class SamplePipeline {
public:
    /// For 8-bit samples, or for deeper ones held in 16 bits. `stream` must outlive it.
    static std::unique_ptr<SamplePipeline> Create(const StreamContext& stream);
    virtual ~SamplePipeline() = default;

    virtual std::unique_ptr<H264EncoderFrame> MakeFrame() const = 0;
    /// Copies the picture, converted if its format is not the stream's, and repeats its edges up to whole macroblocks.
    virtual Status StoreInput(const VideoData& picture, H264EncoderFrame& frame) = 0;
    virtual FrameType AnalyzeFrameMotion(H264EncoderFrame& frame, const H264EncoderFrame& reference, int qp) const = 0;
    /// Codes the picture's slices side by side, one output each. A reference picture is also made fit to predict from:
    /// deblocked, with borders and half samples, band by band as the slices over each band are done.
    virtual void CompressPicture(const PictureContext& picture, std::span<SliceOutput> slices) const = 0;
};

}  // namespace qre::h264::enc
