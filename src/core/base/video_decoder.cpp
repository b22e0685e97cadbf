/*
 * Decoders hand out pictures by passing `lastFrame_` to the `GetFrame` of the stage that
 * `SetPostProcessing` chose; until that has run, delivery without a `stage` of the caller's
 * answers `NotInitialized`.
 */
#include "core/base/video_decoder.h"

#include "core/base/post_processing/video_processing.h"

namespace qre {

Status VideoDecoder::GetInfo(BaseCodecParams* params) {
    auto* videoParams = DynamicCast<VideoDecoderParams>(params);
    if (videoParams == nullptr) return Status::NullArgument;
    videoParams->info = info_;
    return Status::Ok;
}

// Takes over `info` alone: the flags, playback rate and `postProcessing` of the same parameters
// are not read here.
Status VideoDecoder::SetParams(BaseCodecParams* params) {
    const auto* videoParams = DynamicCast<VideoDecoderParams>(params);
    if (videoParams == nullptr) return Status::NullArgument;
    info_ = videoParams->info;
    return Status::Ok;
}

// `stage` serves this one call and is not stored, so later deliveries still use `postProcessing_`.
Status VideoDecoder::PreviewLastFrame(VideoData* out, BaseCodec* stage) {
    return stage != nullptr ? stage->GetFrame(&lastFrame_, out) : DeliverLastFrame(out);
}

void VideoDecoder::SetPostProcessing(BaseCodec* stage) {
    // Built at the first null `stage` and then kept for later ones, because `postProcessing_` owns
    // nothing.
    if (stage == nullptr && !defaultPostProcessing_) defaultPostProcessing_ = std::make_unique<VideoProcessing>();
    postProcessing_ = stage != nullptr ? stage : defaultPostProcessing_.get();
}

Status VideoDecoder::DeliverLastFrame(MediaData* out) {
    return postProcessing_ != nullptr ? postProcessing_->GetFrame(&lastFrame_, out) : Status::NotInitialized;
}

Status DataPointersCopy::GetFrame(MediaData* in, MediaData* out) {
    if (in == nullptr || out == nullptr) return Status::NullArgument;
    const auto* inPicture = DynamicCast<VideoData>(in);
    auto* outPicture = DynamicCast<VideoData>(out);
    // Unless both sides are `VideoData`, the assignment goes through the `MediaData` base.
    if (inPicture != nullptr && outPicture != nullptr) {
        outPicture->Copy(*inPicture);
    } else {
        *out = *in;
    }
    return Status::Ok;
}

}  // namespace qre
