// Codes one frame, as a frame picture or two field pictures, into access units.
#pragma once

#include "core/h264enc/control/rate_control.h"
#include "core/h264enc/control/sample_pipeline.h"

namespace qre::h264::enc {

class AccessUnitWriter;

class FrameCompressor {
public:
    /// Both must outlive it.
    FrameCompressor(const StreamContext& stream, const SamplePipeline& pipeline);

    /// Appends the frame to `output`. One that does not fit, or is far too large for the bit rate, is coded again with
    /// a higher quantiser. `NoBufferSpace`, with nothing changed, if even the highest is too low.
    Status CompressFrame(H264EncoderFrame& frame, MediaData& output);

    const ReferenceStore& References() const { return state_.references; }
    H264RateControl& RateControl() { return state_.rateControl; }

private:
    /// All that an attempt changes.
    struct State {
        ReferenceStore references;
        H264RateControl rateControl;
        int idrPicId = 0;
        bool spatialDirect = true;
        std::array<int64_t, 2> directSkips{};  // In the last B picture: temporal [0] and spatial [1].
    };

    /// How an attempt at one picture ended: `retryQp` is set if the frame has to be coded again.
    struct Outcome {
        Status status = Status::Ok;
        std::optional<int> retryQp;
    };

    Outcome CompressPicture(H264EncoderFrame& frame, int parity, int lowestQp, size_t room);
    H264SliceHeader MakeSliceHeader(const H264EncoderFrame& frame, int parity);
    bool ChooseSpatialDirect();
    void PutHeaders(AccessUnitWriter& writer, const H264SliceHeader& header) const;
    bool PutSlices(AccessUnitWriter& writer, const H264SliceHeader& header);

    const StreamContext& stream_;
    const SamplePipeline& pipeline_;
    State state_;
    std::vector<SliceOutput> slices_;
    std::vector<uint8_t> coded_;
};

}  // namespace qre::h264::enc
