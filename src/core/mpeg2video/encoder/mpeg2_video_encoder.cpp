/*
 * Turns the pictures a caller hands in into coded frames, in the order a decoder needs them. Each
 * picture is converted into a frame from a pool, gets its times, and then either receives a type
 * here or keeps the caller's. Future B frames stay in `waiting_` until a later anchor is known;
 * the anchor and then they move to `due_`, from which a call of `GetFrame` codes at most one.
 * `Init` must come first, as it creates the coder, which works on this object's `setup_` by
 * reference.
 */
#include "core/mpeg2video/encoder/mpeg2_video_encoder.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qre {

using mpeg2::PictureCodingType;
using mpeg2::SourceFrame;

Status MPEG2VideoEncoder::Init(BaseCodecParams* params) {
    if (params == nullptr) return Reset();
    // Changes a copy, so that settings refused below leave `setup_` as it was.
    mpeg2::SequenceSetup setup = setup_;
    if (const auto* own = DynamicCast<MPEG2EncoderParams>(params)) {
        setup.params = *own;
    } else if (const auto* video = DynamicCast<VideoEncoderParams>(params)) {
        // Replaces the base part alone: the MPEG-2 settings keep their values from before.
        static_cast<VideoEncoderParams&>(setup.params) = *video;
    } else {
        static_cast<BaseCodecParams&>(setup.params) = *params;
    }
    if (const Status status = SetUpSequence(setup); status != Status::Ok) return Refuse(status, setup.refusal);
    if (const Status status = BaseCodec::Init(params); status != Status::Ok) return status;

    // Frames that wait were laid out and ordered for the old settings.
    const bool keepsFrames = coder_ && setup.geometry == setup_.geometry &&
                             setup.ranges.size() >= setup_.ranges.size() &&
                             setup.params.numThreads == setup_.params.numThreads;
    // The coder refers to `setup_`, so one that is kept sees the new settings from here on. Its
    // bands were counted from `numThreads`, and queued frames index `ranges` by position, hence
    // the conditions above.
    setup_ = std::move(setup);
    if (!keepsFrames) {
        waiting_.clear();
        due_.clear();
        spareFrames_.clear();
        coder_.emplace(setup_);
    }
    std::ignore = SetBitRate(setup_.params.info.bitrate);
    return Reset();
}

Status MPEG2VideoEncoder::SetBitRate(uint32_t bitRate) {
    if (!coder_) return Status::NotInitialized;
    coder_->Rate().SetBitRate(bitRate, setup_);
    const size_t frameSize = setup_.geometry.FrameSize();
    // A quarter of one frame's bits is two frames in bytes: 400,000 bits give 100,000, and the 1
    // makes up for a fraction cut off. `PictureCoder::EncodeFrame` refuses room for less than two
    // such frames.
    const auto twoCodedFrames = static_cast<size_t>(coder_->Rate().BitsPerFrame() / 4) + 1;
    setup_.params.suggestedInputSize = frameSize;
    setup_.params.suggestedOutputSize = std::max(2 * frameSize, twoCodedFrames);
    return Status::Ok;
}

Status MPEG2VideoEncoder::Reset() {
    if (!coder_) return Status::NullArgument;
    ScheduleWaitingFrames();
    gopCounter_ = 0;
    startSequence_ = true;
    ended_ = false;
    return Status::Ok;
}

Status MPEG2VideoEncoder::Close() {
    if (setup_.ranges.empty()) return Status::NullArgument;
    coder_.reset();
    waiting_.clear();
    due_.clear();
    spareFrames_.clear();
    userData_.clear();
    tookPicture_ = false;
    return BaseCodec::Close();
}

Status MPEG2VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (params == nullptr) return Status::NullArgument;
    if (coder_) setup_.params.qualityMeasure = coder_->Rate().Quality();
    // The most derived type is tested first, since `MPEG2EncoderParams` are `VideoEncoderParams`
    // too and would lose their own settings in the next branch.
    if (auto* own = DynamicCast<MPEG2EncoderParams>(params)) {
        *own = setup_.params;
    } else if (auto* video = DynamicCast<VideoEncoderParams>(params)) {
        *video = setup_.params;
        const VideoStreamInfo& info = setup_.params.info;
        ReduceAspectRatio(info.width, info.height, info.aspectRatioX, info.aspectRatioY, video->info.aspectRatioX,
                          video->info.aspectRatioY);
    } else {
        *params = setup_.params;
    }
    return Status::Ok;
}

Status MPEG2VideoEncoder::GetReconstructedFrame(VideoData& out) const {
    return coder_ ? coder_->NewestReference().Describe(out) : Status::NotInitialized;
}

Status MPEG2VideoEncoder::GetFrame(MediaData* in, MediaData* out) {
    if (out == nullptr) return Status::NullArgument;
    if (!coder_) return Status::NotInitialized;
    if (in == nullptr) {
        // Frames already due go first; the waiting ones get an anchor once nothing else is left.
        if (due_.empty()) ScheduleWaitingFrames();
    } else if (const auto* picture = DynamicCast<VideoData>(in)) {
        const Status status = TakePicture(*picture);
        // The input counts as used up even if the picture was refused.
        std::ignore = in->SetDataSize(0);
        if (status != Status::Ok) return status;
    } else {
        userData_.assign(in->Data().begin(), in->Data().end());
        return Status::Ok;
    }
    // ISO/IEC 13818-2, 6.2.1: the end code follows the last picture in its own unit, so that a container that stores
    // each unit as a sample gives it no sample of its own. Only where it does not fit there does it come alone.
    constexpr uint8_t kEndCode[] = {0, 0, 1, mpeg2::kSequenceEndCode};
    if (!due_.empty()) {
        const Status status = EncodeNextFrame(*out);
        // If the end code does not fit, `ended_` stays false and the next draining call tries it
        // alone.
        if (status == Status::Ok && in == nullptr && due_.empty() && waiting_.empty() &&
            out->Append(kEndCode) == Status::Ok) {
            ended_ = true;
        }
        return status;
    }
    // `Append` stands last in the condition because it writes: with input present, or the sequence
    // ended, nothing may be added.
    if (in != nullptr || ended_ || !tookPicture_ || out->Append(kEndCode) != Status::Ok) return Status::NotEnoughData;
    ended_ = true;
    return Status::Ok;
}

Status MPEG2VideoEncoder::TakePicture(const VideoData& picture) {
    const MPEG2EncoderParams& params = setup_.params;
    if (!params.choosePictureTypes && (picture.frameType < FrameType::I || picture.frameType > FrameType::B)) {
        return Status::InvalidParameter;
    }
    // Coded frames return their samples to this pool, so a new one is allocated just when all are
    // in use.
    if (spareFrames_.empty()) spareFrames_.emplace_back(setup_.geometry);
    VideoData source = picture;
    VideoData copy;
    if (const Status status = spareFrames_.back().Describe(copy); status != Status::Ok) return status;
    // `copy` describes the spare frame, which leaves the pool after the conversion has succeeded;
    // a failure leaves it there for the next picture.
    if (const Status status = converter_.GetFrame(&source, &copy); status != Status::Ok) return status;

    SourceFrame frame{std::move(spareFrames_.back())};
    spareFrames_.pop_back();
    tookPicture_ = true;
    frame.startsSequence = std::exchange(startSequence_, false);
    frame.topFieldFirst =
        !setup_.geometry.progressive && picture.pictureStructure != PictureStructure::BottomFieldFirst;
    StampTimes(picture, frame);
    if (params.choosePictureTypes) {
        Schedule(std::move(frame));
        return Status::Ok;
    }
    if (!frame.startsSequence) frame.type = static_cast<PictureCodingType>(picture.frameType);
    frame.anchorDistance = frame.startsSequence ? 1 : params.ipDistance;
    // With the caller's types this counts the B frames in a row. At an `ipDistance` of 3, a run of
    // three gets positions 1, 2 and 2, as the position indexes the search ranges.
    gopCounter_ = frame.type == PictureCodingType::B ? gopCounter_ + 1 : 0;
    frame.position = std::min(gopCounter_, params.ipDistance - 1);
    if (frame.type == PictureCodingType::B && frame.position == 0) return Status::InvalidParameter;
    due_.push_back(std::move(frame));
    return Status::Ok;
}

void MPEG2VideoEncoder::StampTimes(const VideoData& picture, SourceFrame& frame) {
    const double period = 1 / setup_.params.info.frameRate;
    const double start = picture.GetStartTime();
    if (setup_.params.choosePictureTypes) {
        // At 25 frames a second, a picture without a start time that follows one at 0.40 s gets
        // 0.44 s.
        presentationTime_ = start >= 0 ? start : std::max(presentationTime_, 0.0) + period;
        decodingTime_ = picture.GetEndTime();
    } else if (start > 0) {
        picture.GetTime(presentationTime_, decodingTime_);
    } else {
        // The caller's order is the coding order here, so decoding times advance by one period. At
        // 25 frames a second and an `ipDistance` of 3, an anchor decoded at 0.04 s is shown at
        // 0.16 s, after B frames shown at 0.08 s and 0.12 s.
        decodingTime_ = decodingTime_ >= 0 ? decodingTime_ + period : 0;
        presentationTime_ = decodingTime_ + (picture.frameType == FrameType::B ? 0 : setup_.params.ipDistance * period);
    }
    frame.presentationTime = presentationTime_;
    frame.decodingTime = decodingTime_;
}

// An open group's I frame takes the place of a P frame; a closed group's follows the last P frame at once.
void MPEG2VideoEncoder::Schedule(SourceFrame frame) {
    const MPEG2EncoderParams& params = setup_.params;
    // At an `ipDistance` of 3, two frames wait and the third is the anchor.
    const bool anchor = frame.startsSequence || std::ssize(waiting_) + 1 >= params.ipDistance;
    if (gopCounter_ == 0 && (anchor || params.closedGop)) {
        if (params.closedGop) ScheduleWaitingFrames();
        frame.type = PictureCodingType::I;
        ScheduleAnchor(std::move(frame));
    } else if (anchor) {
        frame.type = PictureCodingType::P;
        ScheduleAnchor(std::move(frame));
    } else {
        waiting_.push_back(std::move(frame));
    }
    gopCounter_ = (gopCounter_ + 1) % params.gopSize;
}

void MPEG2VideoEncoder::ScheduleAnchor(SourceFrame frame) {
    frame.anchorDistance = static_cast<int>(waiting_.size()) + 1;
    // The anchor is coded ahead of the frames it overtakes, so it is decoded that many periods
    // before it is shown.
    if (frame.decodingTime < 0)
        frame.decodingTime = frame.presentationTime - frame.anchorDistance / setup_.params.info.frameRate;
    // The anchor goes in before the B frames, which are predicted from it.
    due_.push_back(std::move(frame));
    int position = 0;
    for (SourceFrame& between : waiting_) {
        between.type = PictureCodingType::B;
        between.position = ++position;
        between.decodingTime = kUnknownTime;
        due_.push_back(std::move(between));
    }
    waiting_.clear();
}

// The last of them becomes their anchor.
void MPEG2VideoEncoder::ScheduleWaitingFrames() {
    if (waiting_.empty()) return;
    SourceFrame last = std::move(waiting_.back());
    waiting_.pop_back();
    last.type = PictureCodingType::P;
    ScheduleAnchor(std::move(last));
}

Status MPEG2VideoEncoder::EncodeNextFrame(MediaData& out) {
    const MPEG2EncoderParams& params = setup_.params;
    SourceFrame frame = std::move(due_.front());
    due_.pop_front();
    const PictureCodingType planned = frame.type;
    const Status status = coder_->EncodeFrame(frame, userData_, out);
    // The samples go back to the pool on failure too; the frame itself is then dropped, as it has
    // left `due_`.
    spareFrames_.push_back(std::move(frame.samples));
    if (status != Status::Ok) return status;

    // A scene change starts a group here.
    if (frame.type != planned && params.choosePictureTypes && !params.closedGop) gopCounter_ = 1;
    // Cleared after success alone, so that user data outlives a frame that could not be coded.
    userData_.clear();
    out.frameType = static_cast<FrameType>(frame.type);
    out.SetTime(frame.presentationTime, frame.decodingTime);
    return Status::Ok;
}

std::unique_ptr<VideoEncoder> CreateMPEG2VideoEncoder() {
    return std::make_unique<MPEG2VideoEncoder>();
}

}  // namespace qre
