/*
 * Stores each input in a reusable frame, puts it into the coding order and hands the frame that is
 * due to the compressor, at most one per call. `current_` carries state between calls: a frame
 * whose coding failed stays there with `isCoded` false and goes first next time. A stored frame
 * may be refilled only when the order, the references and `current_` have all let go of it.
 * Analysis against an earlier frame may still change the type of a frame as it is stored.
 */
#include "core/h264enc/core_encoder.h"

#include "core/h264enc/control/check_params.h"
#include "core/h264enc/control/parameter_sets.h"

namespace qre::h264::enc {
namespace {

// What the output needs beyond the raw size of a frame.
constexpr size_t kRoomForHeaders = 1024;
constexpr size_t kRoomForEachSlice = 64;

// The sum of the three quantisers that counts as no quality at all.
constexpr int kWorstQpSum = 336;

}  // namespace

H264CoreEncoder::H264CoreEncoder(const H264EncoderParams& checkedParams)
    : stream_(checkedParams),
      pipeline_(SamplePipeline::Create(stream_)),
      order_(stream_.params),
      compressor_(stream_, *pipeline_) {}

Status H264CoreEncoder::EncodeFrame(const VideoData* input, MediaData& output) {
    if (input == nullptr) order_.Drain();
    if (!order_.IsDraining()) {
        if (const Status status = StoreInput(*input); Failed(status)) return status;
    }
    if (current_ == nullptr || current_->isCoded) current_ = order_.TakeNextToCode();
    // Nothing is due. With input this is no failure, as the order may hold frames back; without
    // it, all frames are out.
    if (current_ == nullptr) return input != nullptr ? Status::Ok : Status::EndOfStream;

    output.SetTime(current_->startTime, current_->endTime);
    if (const Status status = compressor_.CompressFrame(*current_, output); Failed(status)) return status;
    output.frameType = current_->type;
    // H.264 7.4.1.2.4: only an IDR picture lets a decoder start, since no recovery point is written.
    output.notRandomAccess = current_->type == FrameType::I && !current_->isIdr;
    // Reached only after success, so an early return above leaves the frame to be coded again and
    // out of the count.
    current_->isCoded = true;
    ++stream_.params.numEncodedFrames;
    return Status::Ok;
}

bool H264CoreEncoder::IsInUse(const H264EncoderFrame& frame) const {
    return order_.IsWaiting(frame) || compressor_.References().Holds(frame) || (&frame == current_ && !frame.isCoded);
}

Status H264CoreEncoder::StoreInput(const VideoData& input) {
    const bool needsReference = input.frameType == FrameType::P || input.frameType == FrameType::B;
    if (needsReference && compressor_.References().IsEmpty()) return Status::NotEnoughData;
    // The search below may pick the coded frame for the new picture, and `current_` would then
    // point at a picture that was not taken from the order.
    if (current_ != nullptr && current_->isCoded) current_ = nullptr;

    const auto unused = std::ranges::find_if(frames_, [this](const auto& frame) { return !IsInUse(*frame); });
    H264EncoderFrame& frame = unused != frames_.end() ? **unused : *frames_.emplace_back(pipeline_->MakeFrame());
    if (const Status status = pipeline_->StoreInput(input, frame); Failed(status)) return status;
    input.GetTime(frame.startTime, frame.endTime);
    // Vectors left from the frame's last picture would serve as start candidates in the motion
    // search.
    std::ranges::fill(frame.analysedVectors, H264EncMV{});
    order_.Add(frame, input.frameType);

    const H264EncoderFrame* reference = frame.type == FrameType::I ? nullptr : NearestEarlierReference(frame);
    if (reference == nullptr) return Status::Ok;
    const FrameType type =
        pipeline_->AnalyzeFrameMotion(frame, *reference, compressor_.RateControl().GetQP(frame.type));
    if (type != frame.type) order_.Promote(type);
    return Status::Ok;
}

// For a P frame, B frames do not count.
const H264EncoderFrame* H264CoreEncoder::NearestEarlierReference(const H264EncoderFrame& frame) const {
    const H264EncoderFrame* nearest = nullptr;
    for (const auto& other : frames_) {
        // With frames 0 (I), 1 (P) and 2 (a B reference) in use, a B frame gets 2 and a P frame
        // gets 1.
        const bool counts = frame.type == FrameType::B ? other->isReference : other->type != FrameType::B;
        if (!counts || other.get() == &frame || !IsInUse(*other)) continue;
        if (nearest == nullptr || other->displayNumber > nearest->displayNumber) nearest = other.get();
    }
    return nearest;
}

Status H264CoreEncoder::SetRates(int bitRate, double frameRate) {
    H264EncoderParams& params = stream_.params;
    const bool isConstant = params.rate_controls.method == 0;
    if (bitRate == params.info.bitrate && frameRate == params.info.frameRate) return Status::Unsupported;
    // Under constant quantisers a 1 stands in for the bit rate, so that only the frame rate is
    // judged.
    if (!AreUsableRates(isConstant ? 1 : bitRate, frameRate)) return Status::InvalidParameter;
    params.info.bitrate = bitRate;
    params.info.frameRate = frameRate;
    stream_.sps.vui = SetSequenceParameters(params).vui;  // For the next IDR picture.
    if (isConstant) return Status::Unsupported;
    compressor_.RateControl() = H264RateControl(params);
    return Status::Ok;
}

H264EncoderParams H264CoreEncoder::Report() {
    H264EncoderParams params = stream_.params;
    params.info.streamType = VideoStreamType::H264;
    params.info.streamSubType = VideoStreamSubType::AnnexB;
    params.suggestedOutputSize = RawPictureSize(params, int64_t{stream_.format.width} * stream_.format.height) +
                                 kRoomForHeaders + kRoomForEachSlice * params.num_slices * stream_.Parities().size();
    int qpSum = 0;
    for (const FrameType type : {FrameType::I, FrameType::P, FrameType::B})
        qpSum += std::max(0, compressor_.RateControl().GetQP(type));
    // Quantisers 20, 23 and 25 add up to 68, and 6800 / 336 is 20, which gives 80. Negative
    // quantisers count as 0, so the result cannot exceed 100.
    params.qualityMeasure = 100 - qpSum * 100 / kWorstQpSum;
    return params;
}

}  // namespace qre::h264::enc
