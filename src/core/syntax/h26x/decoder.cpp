/*
 * Holds what the decoders of this family share: finding start codes, the life cycle, and handing
 * over frames. Init closes any earlier session, starts afresh and reads the optional first header;
 * GetFrame and GetInfo refuse to work until it has set initialised_. Deliver keeps info_ and
 * lastFrame_ in step with the frame handed out.
 */
#include "core/syntax/h26x/decoder.h"

namespace qre::h26x {

bool SeekStartCode(BitReader& bits, int length) {
    while (bits.BitsLeft() >= length) {
        const uint32_t next = bits.Peek(length);
        // On success the code itself is left unread.
        if (next == 1) return true;
        // A start code can only begin after the last 1 that is in sight.
        bits.Consume(next == 0 ? 1 : length - std::countr_zero(next >> 1) - 1);
    }
    return false;
}

void SkipExtraInformation(BitReader& bits) {
    while (bits.ReadFlag()) bits.Skip(8);
}

Status Decoder::Init(BaseCodecParams* params) {
    static_cast<void>(Close());
    auto* settings = DynamicCast<VideoDecoderParams>(params);
    if (settings == nullptr) return Status::NullArgument;
    if (const Status status = BaseCodec::Init(params); Failed(status)) return status;

    info_ = settings->info;
    info_.colorFormat = ColorFormat::YUV420;
    SetPostProcessing(settings->postProcessing);
    Start(*settings);
    const MediaData* header = settings->initialData;
    firstTime_ = header != nullptr ? header->GetStartTime() : kUnknownTime;
    const Status status = header != nullptr && header->GetDataSize() > 0 ? ReadFirstHeader(header->Data()) : Status::Ok;

    // info_ began as a copy of the settings, so if both its sizes are still 0, nothing has
    // supplied one.
    if (!Failed(status) && (settings->info.width == 0 || settings->info.height == 0)) {
        if (info_.width == 0 && info_.height == 0) return Status::InitFailed;
        settings->info.width = info_.width;
        settings->info.height = info_.height;
    }
    if (settings->info.frameRate <= 0) settings->info.frameRate = info_.frameRate;
    // Also reached when the first header failed, whose status is still returned.
    initialised_ = true;
    return status;
}

Status Decoder::GetFrame(MediaData* in, MediaData* out) {
    if (out == nullptr) return Status::NullArgument;
    // Set first, so that an early return leaves the output marked; Deliver replaces it with the
    // damage flag.
    out->invalid = true;
    return initialised_ ? Decode(in, *out) : Status::NotInitialized;
}

Status Decoder::GetInfo(BaseCodecParams* params) {
    return initialised_ ? VideoDecoder::GetInfo(params) : Status::NotInitialized;
}

Status Decoder::Close() {
    initialised_ = false;
    lastFrame_.Close();
    Start({});
    return BaseCodec::Close();
}

Status Decoder::Deliver(const Frame& frame, FrameType type, double time, bool damaged, MediaData& out) {
    if (const Status status = frame.Describe(lastFrame_); Failed(status)) return status;
    info_.width = frame.Size().x;
    info_.height = frame.Size().y;
    lastFrame_.frameType = type;
    lastFrame_.SetTime(time, 0.0);
    const Status status = DeliverLastFrame(&out);
    out.invalid = damaged;
    return status;
}

}  // namespace qre::h26x
