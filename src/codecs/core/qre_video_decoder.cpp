/*
 * Runs one of the core's video decoders behind the codec interface and hands out each picture in a
 * buffer of its own. Opening passes the stream description and any decoder configuration to a new
 * core; each call then gives that core a sample, or null to drain it, and copies the picture it
 * returns into a pooled buffer. The output description is settled by the first decoded picture and
 * again whenever the pictures' size or colour format changes, because frame layout and buffer size
 * follow from it.
 */
#include "codecs/core/qre_video_decoder.h"

#include <algorithm>
#include <tuple>

#include "codecs/core/core_types.h"
#include "codecs/core/sample_proxy.h"
#include "codecs/params/video_params.h"
#include "codecs/video_filters/video_filter.h"

namespace dazud::codecs {

using primitives::picture::PlaneView;
using qre::Status;

namespace {

bool copyPlane(const qre::PlaneInfo& plane, const PlaneView& target) {
    if (!plane.pointer || plane.components != target.components) return false;
    if (plane.width < target.width || plane.height < target.height) return false;

    // The view takes the target's size but the picture's pitch, so surplus columns and rows are
    // left out: a 1920x1088 plane copied to a 1920x1080 target gives its first 1080 rows.
    const PlaneView source{plane.pointer, plane.pitch, target.width, target.height, plane.components, plane.sampleSize};
    if (source.sampleSize == target.sampleSize) {
        CopyPlane(source, target);
    } else if (source.sampleSize == 2 && target.sampleSize == 1) {
        // Two-byte samples for a one-byte target need the bit depth to be scaled down. The
        // reverse, one byte to two, is refused below.
        NarrowPlane(source, plane.bitDepth, target);
    } else {
        return false;
    }
    return true;
}

bool copyPlanes(const qre::VideoData& picture, const PictureView& target) {
    if (picture.GetPlaneCount() < target.planeCount) return false;
    for (int i = 0; i < target.planeCount; ++i) {
        if (!copyPlane(picture.Planes()[i], target.planes[i])) return false;
    }
    return true;
}

}  // namespace

// Closing first lets an open decoder be opened again, and clears the pool, flags and last refusal
// of the stream before. After a failure no core is left behind.
bool QreVideoDecoder::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    close();
    if (guarded([&] { return openCore(input, output, params); })) return true;
    core_.reset();
    return false;
}

// True means refused, with the error already set. A limit of 0 means none, and the longer side
// counts whichever way the picture lies: with a limit of 4096, 2160x4098 is refused and 4096x2160
// passes.
bool QreVideoDecoder::refuseLargerPictures(const VideoStreamInfo& input) {
    const int32_t largest = largestSide();
    if (largest == 0 || std::max(input.frameWidth(), input.frameHeight()) <= largest) return false;
    return !fail(CodecError::Unsupported,
                 formatString(u"The pictures are %dx%d, larger than %s decodes: at most %dx%d.",
                              {input.frameWidth(), input.frameHeight(), fromUtf8(shortName()), largest, largest}));
}

bool QreVideoDecoder::openCore(StreamInfo* input, StreamInfo* output, const CodecParams* params) {
    if (asVideo(input) && refuseLargerPictures(*asVideo(input))) return false;
    const auto coreParams = createCoreParams(params);
    if (asVideo(input)) coreParams->info = videoInfoToCore(*asVideo(input));
    coreParams->flags |= qre::VideoDecoderParams::kReorder;
    coreParams->postProcessing = &passThrough_;

    qre::MediaData config;
    config.Reset();
    if (const auto* settings = dynamic_cast<const VideoDecoderParams*>(params)) {
        concealDefects_ = settings->concealDefects;
        if (settings->decoderConfig) config.SetData(settings->decoderConfig->bytes());
    }
    // The configuration is a local, so this pointer holds only until the function returns.
    coreParams->initialData = &config;

    core_ = createCore();
    const Status status = core_->Init(coreParams.get());
    const std::string reason = core_->TakeRefusal();
    if (!reason.empty()) lastRefusal_ = reason;
    const bool refusesConfig = status == Status::InvalidStream || status == Status::Unsupported;
    // The configuration is blamed only if there was one; without it the same status takes the
    // general path below.
    if (refusesConfig && config.GetDataSize() > 0) {
        if (!reason.empty()) return fail(codecErrorFromStatus(status), "In the decoder configuration: " + reason);
        return fail(codecErrorFromStatus(status),
                    "The stream's headers, as its decoder configuration gives them, "
                    "describe pictures that this decoder cannot decode.");
    }
    if (!setStatus(status)) return explain(reason);
    outputInfo_ = asVideo(output) ? asVideo(output)->clone() : createVideoStreamInfo();
    setOpen(input ? input->clone() : nullptr, outputInfo_);
    return true;
}

bool QreVideoDecoder::process(MediaSample* input, MediaSample* output) {
    if (!requireOpen()) return false;
    if (!output) return fail(CodecError::NullPointer);
    return guarded([&] { return decode(isEmpty(input) ? nullptr : input, *output); });
}

bool QreVideoDecoder::close() {
    if (core_) std::ignore = core_->Close();
    core_.reset();
    picture_.Close();
    coreFormat_ = qre::ColorFormat::None;
    pool_.clear();
    fed_ = false;
    delivered_ = false;
    lastRefusal_.clear();
    setClosed();
    return report(CodecError::None);
}

// No size is asked of the caller, since deliverPicture replaces the sample's buffer with one from
// the pool.
int32_t QreVideoDecoder::outputBufferSize() {
    requireOpen();
    return 0;
}

bool QreVideoDecoder::decode(MediaSample* input, MediaSample& output) {
    picture_.Reset();
    output.reset();
    SampleReadProxy source(input);
    const Status status = core_->GetFrame(input ? source.mediaData() : nullptr, &picture_);
    const std::string reason = core_->TakeRefusal();
    if (!reason.empty()) lastRefusal_ = reason;

    // Draining before any input has been given is therefore not taken for a stream without
    // pictures.
    fed_ = fed_ || input != nullptr;
    const bool damaged = status == Status::Warning;
    if ((status == Status::Ok || damaged) && !deliverPicture(output)) return false;
    // A stream that ends without a single picture is not a short stream but one that holds nothing decodable (units
    // of types the decoder passes over, say): saying so keeps a job from succeeding with no video.
    const bool drained = input == nullptr && (status == Status::EndOfStream || status == Status::NotEnoughData);
    if (drained && fed_ && !delivered_) {
        std::string hint = "The stream ended without a picture that could be decoded.";
        if (!lastRefusal_.empty()) hint += " The last header passed over: " + lastRefusal_;
        return fail(CodecError::InvalidStream, hint);
    }
    // A damaged picture is in the output either way; concealDefects_ only decides whether its
    // warning is reported as Ok.
    return setStatus(damaged && concealDefects_ ? Status::Ok : status) || explain(reason);
}

bool QreVideoDecoder::deliverPicture(MediaSample& output) {
    const bool asBefore = coreFormat_ != qre::ColorFormat::None && picture_.GetColorFormat() == coreFormat_ &&
                          picture_.GetWidth() == frame_.width() && picture_.GetHeight() == frame_.height();
    if (!asBefore && !describePicture()) return false;

    // Letting go of the sample's old buffer first can bring its count down to the pool's own
    // reference, so that takeBuffer may pick it again at once.
    output.setBuffer(nullptr);
    const auto buffer = takeBuffer();
    if (!buffer || !bindFrameToFreeSpace(*buffer, frame_)) return fail(CodecError::OutOfMemory);
    if (!copyPlanes(picture_, viewOf(frame_, /*bottomUp=*/false))) return fail(CodecError::Failed);
    commitFrameData(*buffer, frame_);

    output.setBuffer(buffer);
    delivered_ = true;
    output.setStartTime(picture_.GetStartTime());
    output.setEndTime(picture_.GetEndTime());
    return true;
}

bool QreVideoDecoder::describePicture() {
    // Stays None if a step below fails, so the next picture is described afresh instead of being
    // copied into a stale layout. The pooled buffers go too, as they were sized for the former
    // frame.
    coreFormat_ = qre::ColorFormat::None;
    pool_.clear();

    qre::VideoDecoderParams report;
    if (!setStatus(core_->GetInfo(&report))) return false;
    // The picture's own size and format override the core's report, so the layout fits the planes
    // about to be copied.
    report.info.streamType = qre::VideoStreamType::Uncompressed;
    report.info.width = picture_.GetWidth();
    report.info.height = picture_.GetHeight();
    report.info.colorFormat = picture_.GetColorFormat();
    outputInfo_->setStride(0);
    outputInfo_->setFrameBottomUp(false);
    if (!videoInfoFromCore(report.info, *outputInfo_) || !frame_.init(outputInfo_.get())) {
        return fail(CodecError::Failed, "The decoded picture cannot be laid out.");
    }
    coreFormat_ = picture_.GetColorFormat();
    return true;
}

RefPtr<MediaBuffer> QreVideoDecoder::takeBuffer() {
    for (const auto& buffer : pool_) {
        // A count above one means that someone besides the pool still holds the picture. A caller
        // that keeps two pictures makes the pool grow to a third buffer, and released ones are
        // used again.
        if (buffer->count() > 1) continue;
        buffer->clear();
        return buffer;
    }
    auto buffer = createMediaBuffer(frame_.sizeInBytes());
    if (buffer) pool_.push_back(buffer);
    return buffer;
}

}  // namespace dazud::codecs
