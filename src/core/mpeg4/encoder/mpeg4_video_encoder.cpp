/*
 * Adapts MPEG4EncoderCore to the general codec interface. Init merges the caller's parameters into
 * params_, checks them and creates the core; GetFrame then passes pictures through it and reports
 * time, type and size. The existence of core_ marks the encoder as open, and the calls that need
 * it fail while it is null.
 */
#include "core/mpeg4/encoder/mpeg4_video_encoder.h"

#include <cmath>
#include <tuple>

namespace qre {

Status MPEG4VideoEncoder::Init(BaseCodecParams* params) {
    const auto* videoParams = DynamicCast<VideoEncoderParams>(params);
    if (videoParams == nullptr) return Status::NullArgument;
    // Comes after the type check, so parameters of the wrong type leave a running encoder as it
    // was. The result does not matter, as closing an unopened encoder merely reports
    // NotInitialized.
    std::ignore = Close();
    if (const auto* own = DynamicCast<MPEG4EncoderParams>(params)) {
        params_ = *own;
    } else {
        static_cast<VideoEncoderParams&>(params_) = *videoParams;
        // General parameters say nothing of the core, and ApplyStreamInfo changes these three only
        // under conditions. Without the reset, a rate of 12.5 would inherit the time base of the
        // stream before.
        const MPEG4CoreParams defaults;
        params_.core.rateControl = defaults.rateControl;
        params_.core.timeResolution = defaults.timeResolution;
        params_.core.frameTicks = defaults.frameTicks;
    }
    ApplyStreamInfo();
    if (const Status status = mpeg4::MPEG4EncoderCore::Check(params_.core); Failed(status))
        return Refuse(status, mpeg4::MPEG4EncoderCore::Refusal(params_.core));
    if (const Status status = BaseCodec::Init(params); Failed(status)) return status;

    // Created only after every check has passed, so a failed Init leaves the encoder closed.
    core_ = std::make_unique<mpeg4::MPEG4EncoderCore>(params_.core);
    params_.suggestedOutputSize = core_->WorstCaseSize();
    nextTime_ = 0;
    frameDuration_ = static_cast<double>(params_.core.frameTicks) / params_.core.timeResolution;
    if (params_.info.frameRate <= 0) params_.info.frameRate = 1 / frameDuration_;
    return Status::Ok;
}

// What the stream's description states holds over the core's own settings.
void MPEG4VideoEncoder::ApplyStreamInfo() {
    VideoStreamInfo& info = params_.info;
    MPEG4CoreParams& core = params_.core;
    // A nonzero size in the description wins, otherwise the core's is used; both end up equal.
    info.width = core.width = info.width != 0 ? info.width : core.width;
    info.height = core.height = info.height != 0 ? info.height : core.height;
    core.colour = info.colour;
    // Whole rates that fit 16 bits become the resolution with one tick a frame. Rates just below
    // 24 and 30 become 24000/1001 and 30000/1001. Any other rate keeps the core's time base.
    if (info.frameRate > 0 && info.frameRate <= UINT16_MAX && info.frameRate == std::floor(info.frameRate)) {
        core.timeResolution = static_cast<int>(info.frameRate);
        core.frameTicks = 1;
    } else if ((info.frameRate >= 23.976 && info.frameRate < 24) || (info.frameRate >= 29.97 && info.frameRate < 30)) {
        core.timeResolution = 1000 * static_cast<int>(std::ceil(info.frameRate));
        core.frameTicks = 1001;
    }
    if (info.bitrate != 0) {
        core.bitRate = info.bitrate;
        // A bit rate needs some rate control, so fixed quantisers give way to the frame level;
        // macroblock level is kept.
        if (core.rateControl == MPEG4CoreParams::kFixedQuantisers) core.rateControl = MPEG4CoreParams::kFrameLevel;
    }
    // The profile goes in the upper four bits and the level in the lower: profile 1 with level 3
    // gives 19.
    core.profile_and_level_indication = static_cast<uint8_t>(16 * params_.profile + (params_.level & 15));
    core.par_width = static_cast<uint8_t>(info.aspectRatioX);
    core.par_height = static_cast<uint8_t>(info.aspectRatioY);
}

// A null `in` drains the encoder: the core is called without a picture until it returns nothing,
// which yields EndOfStream. With a picture, an empty result is still Ok, but `out` then gains no
// coded picture.
Status MPEG4VideoEncoder::GetFrame(MediaData* in, MediaData* out) {
    if (!core_) return Status::NotInitialized;
    const auto* picture = DynamicCast<VideoData>(in);
    if (out == nullptr || (in != nullptr && picture == nullptr)) return Status::NullArgument;
    if (picture != nullptr &&
        (picture->GetColorFormat() != ColorFormat::YUV420 || picture->GetWidth() != params_.core.width ||
         picture->GetHeight() != params_.core.height || picture->Planes()[2].pointer == nullptr)) {
        return Status::InvalidParameter;
    }

    BitWriter bits(out->FreeSpace());
    // A negative start time means none was given, and the running clock is used. That clock
    // advances one frame duration with each call that gets this far, whether or not the picture
    // had its own time.
    const auto coded =
        core_->EncodeFrame(picture, in != nullptr && in->GetStartTime() >= 0 ? in->GetStartTime() : nextTime_, bits);
    nextTime_ += frameDuration_;
    if (in != nullptr) in->Consume(in->GetDataSize());
    // The input is already consumed and the clock advanced here, so a full buffer does not leave
    // the picture available for another try.
    if (bits.Overflow()) return Status::NoBufferSpace;
    // The new bits follow whatever data `out` already held.
    if (const Status status = out->SetDataSize(out->GetDataSize() + bits.Flush().size()); Failed(status)) return status;

    // Indexed by the core's picture type, so the order must match that enumeration.
    constexpr FrameType kFrameTypes[] = {FrameType::I, FrameType::P, FrameType::B, FrameType::None};
    out->SetTime(coded ? coded->time : kUnknownTime, 0.0);
    if (coded) out->frameType = kFrameTypes[static_cast<size_t>(coded->type)];
    return coded || in != nullptr ? Status::Ok : Status::EndOfStream;
}

Status MPEG4VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!core_) return Status::NotInitialized;
    if (params == nullptr) return Status::NullArgument;
    // Maps the P quantiser to a scale where higher is better, in whole numbers: 4 gives 100 - 400
    // / 33 = 88, and 31 gives 7.
    params_.qualityMeasure = 100 - params_.core.quantP * 100 / 33;
    params_.info.streamType = VideoStreamType::Mpeg4;
    // The most derived type is tested first, because MPEG4EncoderParams would also pass as
    // VideoEncoderParams and lose its core settings.
    if (auto* own = DynamicCast<MPEG4EncoderParams>(params)) {
        *own = params_;
    } else if (auto* video = DynamicCast<VideoEncoderParams>(params)) {
        *video = params_;
    } else {
        *params = params_;
    }
    return Status::Ok;
}

Status MPEG4VideoEncoder::Close() {
    if (!core_) return Status::NotInitialized;
    core_.reset();
    return BaseCodec::Close();
}

Status MPEG4VideoEncoder::Reset() {
    // Init receives its own params_, so the restart uses the settings as merged earlier, including
    // rates changed by SetParams.
    return Init(&params_);
}

Status MPEG4VideoEncoder::SetParams(BaseCodecParams* params) {
    if (!core_) return Status::NotInitialized;
    const auto* video = DynamicCast<VideoEncoderParams>(params);
    if (video == nullptr) return Status::Unsupported;
    const VideoStreamInfo& info = video->info;
    // Only the bit rate and frame rate can change while encoding; a request that alters neither is
    // reported as Unsupported.
    if (info.bitrate == params_.info.bitrate && info.frameRate == params_.info.frameRate) return Status::Unsupported;
    if (!core_->ResetRateControl(info.bitrate, info.frameRate)) return Status::InvalidParameter;
    // Stored only after the core accepts them, so a refusal leaves params_ unchanged.
    params_.info.bitrate = info.bitrate;
    params_.info.frameRate = info.frameRate;
    return Status::Ok;
}

// Returns 0 on success, 1 if the encoder is not open and 2 if the core refuses the points.
int MPEG4VideoEncoder::SetWarpingPoints(std::span<const int32_t> du, std::span<const int32_t> dv, int32_t brightness) {
    if (!core_) return 1;
    return core_->SetWarpingPoints(du, dv, brightness) ? 0 : 2;
}

std::unique_ptr<VideoEncoder> CreateMPEG4VideoEncoder() {
    return std::make_unique<MPEG4VideoEncoder>();
}

}  // namespace qre
