/*
 * Fits the H.264 engine, a TaskSupplier, to the general video decoder interface. Init builds the
 * engine; GetFrame feeds it input, takes at most one frame, describes that frame in lastFrame_ and
 * delivers it. The delivered frame is kept until the next one, because its planes, user data and
 * parameter set are still read later. Calls that can throw go through Guarded, so that exceptions
 * leave as status codes, each with its own way of cleaning up. Most other methods report
 * NotInitialized while there is no engine.
 */
#include "core/h264dec/h264_video_decoder.h"

#include <cmath>
#include <system_error>

#include "core/h264dec/h264_exception.h"
#include "core/h264dec/task_supplier.h"
#include "platform/processor.h"

namespace qre {
namespace {

using h264::H264DecoderFrame;
using h264::H264SeqParamSet;
using h264::kMacroblockSize;
using h264::TaskSupplier;

// Each thread beyond the first holds back one decoded frame (TaskSupplier::IsFrameDue), so the default follows the
// processors only as far as a caller may ask for.
int ThreadCount(const H264VideoDecoderParams& params) {
    constexpr int kMostThreads = 16;
    // So small a buffer leaves no room for the delay that more threads bring, so it overrides even
    // an explicit number.
    if (params.maxDecFrameBuffering == 0 || params.maxDecFrameBuffering == 1) return 1;
    return params.numThreads > 0 ? std::min(params.numThreads, kMostThreads)
                                 : platform::DefaultThreadCount(kMostThreads);
}

bool IsTrickPlay(const VideoDecoderParams& params) {
    constexpr double kTolerance = 0.0001;
    // The answer decides whether frames come out in decoding order, see SetParams.
    return std::abs(params.playbackRate - 1) > kTolerance;
}

bool IsLengthPrefixed(const VideoDecoderParams& params) {
    return params.info.streamSubType == VideoStreamSubType::Avc1;
}

double FrameRate(const H264SeqParamSet& sps, double givenRate) {
    constexpr double kAssumedRate = 15;
    // The caller's rate wins over the stream's. With neither, 15 frames a second are assumed, so
    // the time can still advance.
    if (givenRate > 0) return givenRate;
    return sps.vui.timing_info_present_flag ? sps.vui.FrameRate() : kAssumedRate;
}

// Returns what `operation` does or, after `cleanUp`, the status that its exception stands for.
template <class Operation, class CleanUp>
Status Guarded(Operation operation, CleanUp cleanUp) {
    // `cleanUp` runs only after a caught exception, not when the operation returns a failure
    // itself. Exceptions of other kinds pass through.
    Status status = Status::Failed;
    try {
        return operation();
    } catch (const h264::h264_exception& failure) {
        status = failure.GetStatus();
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    } catch (const std::system_error&) {
        status = Status::InitFailed;  // A thread could not be started.
    }
    cleanUp();
    return status;
}

Status DescribePlane(const h264::PictureBuffer& picture, int plane, int index, VideoData& out) {
    // The pointer leads into the picture itself, so the frame has to outlive the description.
    out.SetPlane(index, picture.Plane(plane).pointer, picture.Plane(plane).pitch);
    const Status status = out.SetPlaneSampleSize(picture.Format().IsDeep() ? 2 : 1, index);
    return Failed(status) ? status : out.SetPlaneBitDepth(picture.Format().Depth(plane), index);
}

Status FillOutputVideoData(const H264DecoderFrame& frame, VideoData& out) {
    constexpr int kAlphaPlane = 3;
    const h264::PictureFormat& format = frame.picture->Format();
    const int width = kMacroblockSize * format.widthInMbs;
    const int height = kMacroblockSize * format.heightInMbs;
    // Starts with the full coded size, which the crop at the end reduces.
    Status status = out.Init(width, height, format.DeliveredFormat(frame.auxiliary != nullptr),
                             std::max(format.lumaDepth, format.chromaDepth));
    if (!Failed(status)) status = out.SetSurface(frame.picture->Plane(0).pointer);
    for (int index = 0; index < out.GetPlaneCount() && !Failed(status); ++index) {
        const bool isAlpha = index == kAlphaPlane;
        // The fourth plane is the first plane of the auxiliary picture; the others come from the
        // main picture under their own index.
        status = DescribePlane(isAlpha ? *frame.auxiliary : *frame.picture, isAlpha ? 0 : index, index, out);
    }
    if (Failed(status)) return status;

    out.pictureStructure = frame.displayStructure;
    out.frameType = frame.type;
    // Such a frame is still delivered, only marked.
    out.invalid = frame.lacksReference || frame.picture->concealed;
    out.aspectRatioX = frame.sps->SampleAspect().width;
    out.aspectRatioY = frame.sps->SampleAspect().height;
    out.SetTime(frame.time, 0);
    const h264::CropMargins& crop = frame.sps->crop;
    // The margins become a rectangle of edges: 120 by 68 macroblocks are 1920 by 1088, and a
    // bottom margin of 8 gives 0, 0, 1920, 1080.
    return out.Crop({crop.left, crop.top, width - crop.right, height - crop.bottom});
}

void DescribeStream(const H264SeqParamSet& sps, bool bottomFieldFirst, VideoStreamInfo& info) {
    info.width = sps.Width();
    info.height = sps.Height();
    info.colorFormat = h264::PictureFormat::Of(sps).DeliveredFormat();
    const h264::HrdParameters* hrd = sps.vui.Hrd();
    // The rate has 64 bits in the stream's parameters and is capped to fit an int. It is 0 if the
    // stream gives none.
    info.bitrate = hrd != nullptr ? static_cast<int>(std::min<uint64_t>(hrd->schedules[0].bitRate, INT_MAX)) : 0;
    info.aspectRatioX = sps.SampleAspect().width;
    info.aspectRatioY = sps.SampleAspect().height;
    info.interlaceType = bottomFieldFirst ? InterlaceType::BottomFieldFirst : InterlaceType::TopFieldFirst;
    // Overrides the field order above, which means nothing for a stream of frames only.
    if (sps.frame_mbs_only_flag) info.interlaceType = InterlaceType::Progressive;
    info.colour = sps.vui.Colour();
    info.streamType = VideoStreamType::H264;
    info.profile = sps.profile_idc;
    info.level = sps.level_idc;
}

void DescribeCoding(const H264SeqParamSet& sps, const TaskSupplier& engine, H264VideoDecoderParams& params) {
    // Needs numThreads to be set already, as Describe does. Four threads and a picture buffer of 4
    // give 9 frames.
    params.frameBufferCount = params.numThreads + 1 + h264::DpbSize(sps);
    params.codedWidth = kMacroblockSize * sps.pic_width_in_mbs;
    params.codedHeight = kMacroblockSize * sps.FrameHeightInMbs();
    params.cropLeft = sps.crop.left;
    params.cropTop = sps.crop.top;
    params.cropRight = sps.crop.right;
    params.cropBottom = sps.crop.bottom;
    // Before a picture parameter set is active, the caller's value stays.
    if (const auto& pps = engine.GetHeaders().ActivePps())
        params.entropyCodingMode = pps->entropy_coding_mode_flag ? 1 : 0;
    params.auxFormat = engine.GetHeaders().AuxiliaryFormat();
}

}  // namespace

H264VideoDecoder::H264VideoDecoder() = default;
// Defaulted here because deleting the engine needs the complete type of TaskSupplier.
H264VideoDecoder::~H264VideoDecoder() = default;

Status H264VideoDecoder::Init(BaseCodecParams* baseParams) {
    const auto* params = DynamicCast<H264VideoDecoderParams>(baseParams);
    if (params == nullptr) return Status::NullArgument;
    (void)Close();
    if (const Status status = BaseCodec::Init(baseParams); Failed(status)) return status;

    givenFrameRate_ = params->info.frameRate;
    nextOutputTime_ = 0;
    const auto start = [&] {
        SetPostProcessing(params->postProcessing);
        const h264::OutputSettings output{params->maxDecFrameBuffering, IsTrickPlay(*params)};
        // Stays local until the headers are accepted. A refusal or an exception thus leaves
        // engine_ empty, and GetFrame reports NotInitialized.
        auto engine = std::make_unique<TaskSupplier>(IsLengthPrefixed(*params), ThreadCount(*params), output);
        const Status status = params->initialData != nullptr ? engine->AddHeaders(*params->initialData) : Status::Ok;
        if (Failed(status)) return Refuse(status, engine->TakeRefusal());
        engine_ = std::move(engine);
        return status;
    };
    return Guarded(start, [] {});
}

Status H264VideoDecoder::GetFrame(MediaData* in, MediaData* out) {
    constexpr size_t kShortestInput = 4;
    if (!engine_) return Status::NotInitialized;
    if (DynamicCast<VideoData>(out) == nullptr) return Status::NullArgument;
    (void)out->SetDataSize(0);  // It fails only where there is no buffer, and so no data.
    // Input too short to use is consumed, so that the caller does not offer it again. A null input
    // is something else: it asks for the frames still held back.
    if (in != nullptr && in->GetDataSize() < kShortestInput) {
        in->Consume(in->GetDataSize());
        return Status::NotEnoughData;
    }
    // After an exception the engine is restored and kept, so decoding can go on with the next
    // input.
    return Guarded([&] { return Decode(in, out); }, [this] { engine_->RestoreAfterError(); });
}

Status H264VideoDecoder::Decode(MediaData* in, MediaData* out) {
    if (const Status status = engine_->AddSource(in); Failed(status)) return Refuse(status, engine_->TakeRefusal());
    auto frame = engine_->GetFrame(in == nullptr);
    // A set that was dropped may be why no picture ever comes.
    if (std::string note = engine_->TakePassedOver(); !note.empty() && !frame) {
        return Refuse(Status::NotEnoughData, std::move(note));
    }
    if (!frame) return Status::NotEnoughData;

    // Releases the previous frame, whose planes lastFrame_ describes until it is filled again
    // below.
    delivered_ = std::move(frame);
    // A frame without a time continues from the one before: at 25 frames a second, the one after
    // 2.0 gets 2.04.
    if (delivered_->time <= kUnknownTime) delivered_->time = nextOutputTime_;
    nextOutputTime_ = delivered_->time + 1 / FrameRate(*delivered_->sps, givenFrameRate_);
    Status status = FillOutputVideoData(*delivered_, lastFrame_);
    if (!Failed(status)) status = DeliverLastFrame(out);
    if (Failed(status)) return status;
    out->SetTime(delivered_->time, 0);
    out->invalid = lastFrame_.invalid;
    return Status::Ok;
}

Status H264VideoDecoder::GetInfo(BaseCodecParams* baseParams) {
    auto* params = DynamicCast<VideoDecoderParams>(baseParams);
    if (params == nullptr) return Status::NullArgument;
    if (engine_) {
        // Starts from the decoder's own description, so fields that Describe does not set keep
        // their values.
        params->info = info_;
        return Describe(*engine_, givenFrameRate_, *params);
    }
    if (params->initialData == nullptr) return Status::NotInitialized;
    const auto probe = [&] {
        // Without a running decoder, a temporary engine with one thread reads the headers from the
        // initial data and is then discarded.
        TaskSupplier engine(IsLengthPrefixed(*params), 1, {});
        const Status status = engine.AddHeaders(*params->initialData);
        return Failed(status) ? status : Describe(engine, params->info.frameRate, *params);
    };
    return Guarded(probe, [] {});
}

Status H264VideoDecoder::Describe(const TaskSupplier& engine, double givenFrameRate, VideoDecoderParams& params) const {
    // The delivered frame comes first, since the engine may already have moved on to another
    // parameter set while frames wait for output.
    const auto& sps = delivered_ ? delivered_->sps : engine.GetHeaders().ActiveSps();
    if (!sps) return Status::NullArgument;
    // Until a frame has been delivered, the field order is inferred from the sign of this offset.
    DescribeStream(*sps, delivered_ ? delivered_->bottomFieldFirst : sps->offset_for_top_to_bottom_field < 0,
                   params.info);
    params.info.frameRate = FrameRate(*sps, givenFrameRate);
    params.profile = sps->profile_idc;
    params.level = sps->level_idc;
    // Must precede DescribeCoding, which computes the number of frame buffers from it.
    params.numThreads = engine.ThreadCount();
    if (auto* own = DynamicCast<H264VideoDecoderParams>(&params)) DescribeCoding(*sps, engine, *own);
    return Status::Ok;
}

Status H264VideoDecoder::Close() {
    // Goes first because its planes belong to the delivered frame. Init calls this too, so a
    // decoder can be initialized again.
    lastFrame_.Close();
    delivered_.reset();
    engine_.reset();
    return BaseCodec::Close();
}

Status H264VideoDecoder::Reset() {
    if (!engine_) return Status::NotInitialized;
    lastFrame_.Close();
    delivered_.reset();
    nextOutputTime_ = 0;
    const auto reset = [this] {
        engine_->Reset();
        return Status::Ok;
    };
    // An engine that fails to reset is dropped, unlike after a failed GetFrame. Later calls then
    // report NotInitialized until the next Init.
    return Guarded(reset, [this] { engine_.reset(); });
}

Status H264VideoDecoder::SetParams(BaseCodecParams* baseParams) {
    if (!engine_) return Status::NotInitialized;
    const auto* params = DynamicCast<VideoDecoderParams>(baseParams);
    if (params != nullptr && params->trickModes == H264VideoDecoderParams::kRateChange) {
        // Takes effect on the running engine without a reset. Other parameters, and a null or
        // foreign type, go on to the base class.
        engine_->Output().decodingOrder = IsTrickPlay(*params);
    }
    return VideoDecoder::SetParams(baseParams);
}

Status H264VideoDecoder::GetUserData(MediaData* out) {
    if (!engine_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    // Belongs to the frame delivered last and is not used up, so asking again before the next
    // frame gives the same data.
    if (!delivered_ || delivered_->userData.empty()) return Status::NotEnoughData;
    out->SetData(delivered_->userData);
    out->SetTime(delivered_->time, 0);
    return Status::Ok;
}

// `step` works both ways: it brings the requested change and takes back the engine's answer.
Status H264VideoDecoder::ChangeDecodingSpeed(int* step) {
    if (!engine_) return Status::NotInitialized;
    if (step == nullptr) return Status::NullArgument;
    *step = engine_->Speed().ChangeVideoDecodingSpeed(*step);
    return Status::Ok;
}

H264VideoDecoder::SkipState H264VideoDecoder::GetSkipState() const {
    // Without an engine the state has its default values, as there is no status to report a
    // failure with.
    if (!engine_) return {};
    return {engine_->Speed().IsShouldSkipDeblocking(false), engine_->Speed().SkippedFrames()};
}

std::unique_ptr<VideoDecoder> CreateH264VideoDecoder() {
    // The decoder has no engine yet, so Init must come before the first GetFrame.
    return std::make_unique<H264VideoDecoder>();
}

}  // namespace qre
