/*
 * Wraps `H264CoreEncoder` in the `VideoEncoder` interface, sorting out parameter types and turning
 * exhausted memory into a `Status`. Whether `core_` exists tells if the encoder is initialised:
 * `Init` checks a copy of the parameters and has `Start` build the core, `Close` destroys it, and
 * without it the other calls are refused or, for the parameter sets, give null.
 */
#include "core/h264enc/h264_video_encoder.h"

#include <new>

#include "core/h264enc/control/check_params.h"
#include "core/h264enc/core_encoder.h"

namespace qre {
namespace {

// Only `std::bad_alloc` is caught; any other exception passes through to the caller.
template <class Operation>
Status UnlessOutOfMemory(Operation operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

}  // namespace

H264VideoEncoder::H264VideoEncoder() = default;
H264VideoEncoder::~H264VideoEncoder() = default;

Status H264VideoEncoder::Init(BaseCodecParams* params) {
    if (const Status status = BaseCodec::Init(params); Failed(status)) return status;
    H264EncoderParams checked;
    // The derived type is tried first. As an `H264EncoderParams` is also a `VideoEncoderParams`,
    // the other order would lose its H.264 settings.
    if (const auto* own = DynamicCast<H264EncoderParams>(params)) {
        checked = *own;
    } else if (const auto* plain = DynamicCast<VideoEncoderParams>(params)) {
        static_cast<VideoEncoderParams&>(checked) = *plain;
    } else {
        return Status::InitFailed;
    }
    checked.initialData = nullptr;
    std::string refusal;
    if (const Status status = h264::enc::CheckParams(checked, &refusal); Failed(status)) {
        return Refuse(status, std::move(refusal));
    }
    return Start(checked);
}

// The new core is complete before the assignment drops the old one. `Reset` depends on this, since
// its argument lies in the old core; after a failed allocation the old core is still there.
Status H264VideoEncoder::Start(const H264EncoderParams& checkedParams) {
    return UnlessOutOfMemory([&] {
        core_ = std::make_unique<h264::enc::H264CoreEncoder>(checkedParams);
        return Status::Ok;
    });
}

Status H264VideoEncoder::GetFrame(MediaData* in, MediaData* out) {
    if (!core_) return Status::NotInitialized;
    const auto* picture = DynamicCast<VideoData>(in);
    // A null `in` is let through as the end of the input; only an object of another type is an
    // error.
    if (in != nullptr && picture == nullptr) return Status::InvalidStream;
    if (out == nullptr) return Status::NullArgument;
    return UnlessOutOfMemory([&] { return core_->EncodeFrame(picture, *out); });
}

Status H264VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!core_) return Status::NotInitialized;
    if (params == nullptr) return Status::NullArgument;
    if (auto* own = DynamicCast<H264EncoderParams>(params)) {
        *own = core_->Report();
    } else if (auto* plain = DynamicCast<VideoEncoderParams>(params)) {
        *plain = core_->Report();
    } else {
        return Status::InvalidStream;
    }
    return Status::Ok;
}

Status H264VideoEncoder::Close() {
    if (!core_) return Status::NotInitialized;
    core_.reset();
    return BaseCodec::Close();
}

Status H264VideoEncoder::Reset() {
    return core_ ? Start(core_->Stream().params) : Status::NotInitialized;
}

Status H264VideoEncoder::SetParams(BaseCodecParams* params) {
    if (!core_) return Status::NotInitialized;
    const auto* plain = DynamicCast<VideoEncoderParams>(params);
    return plain != nullptr ? core_->SetRates(plain->info.bitrate, plain->info.frameRate) : Status::NullArgument;
}

// The pointer leads into the core, so a later `Init`, `Reset` or `Close` can leave it dangling.
const h264::H264SeqParamSet* H264VideoEncoder::GetSPS() const {
    return core_ ? &core_->Stream().sps : nullptr;
}

const h264::H264PicParamSet* H264VideoEncoder::GetPPS() const {
    return core_ ? &core_->Stream().pps : nullptr;
}

std::unique_ptr<VideoEncoder> CreateH264VideoEncoder() {
    return std::make_unique<H264VideoEncoder>();
}

}  // namespace qre
