/*
 * Takes a decoded picture through cropping, deinterlacing, colour conversion and resizing into the
 * caller's output picture. GetFrame checks both pictures and settles the field structure, Process
 * chooses the stages by comparing the two layouts, and Convert falls back on a second step when no
 * direct conversion exists. The work pictures between the stages are members that keep their
 * memory from frame to frame, so one object can handle only one frame at a time.
 */
#include "core/base/post_processing/video_processing.h"

namespace qre {
namespace {

constexpr size_t kMaxAddedFilters = 4;

// The format through which a picture goes when there is no direct conversion.
ColorFormat IntermediateFormat(ColorFormat format) {
    using enum ColorFormat;
    // Convert looks this up once and does not search further, so each entry has to be a format
    // from which many targets can be reached directly.
    switch (format) {
        case YUV411:
        case YUV422A: return YUV422;
        case YUV420: return YV12;
        case YUV422: return YUY2;
        case YUV444:
        case BGR32:
        case BGR565:
        case BGR555:
        case BGR444: return BGR24;
        case Y411:
        case Y41P: return YUV411;
        case BGR24: return BGR32;
        case YUV444A: return YUV444;
        default: return YUV420;
    }
}

// Gives `work` the size of `source` and this format and depth, keeping its memory if it has them already.
Status Prepare(VideoData& work, const VideoData& source, ColorFormat format, int bitDepth) {
    // Resolved before the comparison below, because a laid-out plane holds the real depth. A 0
    // would never match it, and the picture would be allocated anew for each frame.
    if (bitDepth == 0) bitDepth = primitives::FindPixelLayout(format)->bitDepth;
    const bool fits = work.GetDataPointer() != nullptr && work.GetColorFormat() == format &&
                      work.GetWidth() == source.GetWidth() && work.GetHeight() == source.GetHeight() &&
                      work.Planes()[0].bitDepth == bitDepth;
    if (fits) return Status::Ok;
    const Status status = work.Init(source.GetWidth(), source.GetHeight(), format, bitDepth);
    return Failed(status) ? status : work.AllocImage();
}

}  // namespace

Status VideoProcessing::SetParams(BaseCodecParams* params) {
    const auto* settings = DynamicCast<VideoProcessingParams>(params);
    if (settings == nullptr) return Status::NullArgument;
    params_ = *settings;
    deinterlacer_.SetMethod(params_.deinterlacingMethod);
    resizer_.SetMethod(params_.interpolation);
    return Status::Ok;
}

Status VideoProcessing::GetInfo(BaseCodecParams* params) {
    auto* settings = DynamicCast<VideoProcessingParams>(params);
    if (settings == nullptr) return Status::NullArgument;
    *settings = params_;
    return Status::Ok;
}

Status VideoProcessing::Close() {
    addedFilters_.clear();
    return Status::Ok;
}

Status VideoProcessing::AddFilter(std::unique_ptr<BaseCodec> filter) {
    if (addedFilters_.size() == kMaxAddedFilters) return Status::NoBufferSpace;
    addedFilters_.push_back(std::move(filter));
    return Status::Ok;
}

Status VideoProcessing::GetFrame(MediaData* in, MediaData* out) {
    auto* input = DynamicCast<VideoData>(in);
    auto* output = DynamicCast<VideoData>(out);
    if (input == nullptr || output == nullptr) return Status::NullArgument;
    // The type and times are passed on before the pixel checks, so the output carries them even
    // when the answer is `NotEnoughData`.
    output->frameType = input->frameType;
    output->SetTime(input->GetStartTime(), input->GetEndTime());
    if (input->Planes().empty() || input->Planes()[0].pointer == nullptr) return Status::NotEnoughData;
    if (output->Planes().empty()) return Status::InvalidParameter;

    // Only pictures marked as something other than a whole frame are deinterlaced. The output then
    // counts as a frame; otherwise it inherits the input's structure.
    const bool deinterlace = params_.deinterlacingMethod != 0 && input->pictureStructure != PictureStructure::Frame;
    output->pictureStructure = deinterlace ? PictureStructure::Frame : input->pictureStructure;
    if (const Status status = Process(*input, *output, deinterlace); status != Status::Ok) return status;

    // A picture that was bound plane by plane has no buffer, and so no data size.
    (void)input->SetDataSize(0);
    (void)output->SetDataSize(output->GetMappingSize());
    return Status::Ok;
}

// `source` is a copy that shares the caller's pixels, so cropping it and pointing it at other
// planes leaves the caller's picture as it was. A crop that fails changes nothing, and the whole
// picture is used.
Status VideoProcessing::Process(VideoData source, VideoData& out, bool deinterlace) {
    (void)source.Crop(params_.cropRect);
    const int sourceDepth = source.Planes()[0].bitDepth;
    const bool resize = source.GetWidth() != out.GetWidth() || source.GetHeight() != out.GetHeight();
    // Sample sizes are compared in bytes, not depths in bits: 10-bit and 16-bit samples both take
    // two bytes and do not count as different here.
    const bool convert =
        source.GetColorFormat() != out.GetColorFormat() || source.Planes()[0].sampleSize != out.Planes()[0].sampleSize;

    if (deinterlace) {
        if (!convert && !resize) return deinterlacer_.GetFrame(&source, &out);
        Status status = Prepare(deinterlaced_, source, source.GetColorFormat(), sourceDepth);
        if (status == Status::Ok) status = deinterlacer_.GetFrame(&source, &deinterlaced_);
        if (status != Status::Ok) return status;
        // Only pointers and pitches are replaced. The copy keeps its other plane details, such as
        // the range coefficient, for the conversion that may follow.
        for (int i = 0; i < source.GetPlaneCount(); ++i)
            source.SetPlane(i, deinterlaced_.Planes()[i].pointer, deinterlaced_.Planes()[i].pitch);
    }
    // Without resizing, the converter writes straight into the output, even if both formats are
    // the same.
    if (!resize) return Convert(source, out);
    if (!convert) return resizer_.GetFrame(&source, &out);

    // Conversion comes first, at the source's size and in the output's format and depth, so that
    // the resizer sees the same format on both sides.
    Status status = Prepare(converted_, source, out.GetColorFormat(), out.Planes()[0].bitDepth);
    if (status == Status::Ok) status = Convert(source, converted_);
    return status == Status::Ok ? resizer_.GetFrame(&converted_, &out) : status;
}

Status VideoProcessing::Convert(VideoData& source, VideoData& target) {
    Status status = converter_.GetFrame(&source, &target);
    // Only `NotImplemented` leads to the detour; success and other failures go back as they are.
    // For example, YUV411 without a direct path goes through YUV422, and if the second step is
    // missing too, its status is the answer.
    if (status != Status::NotImplemented) return status;

    status = Prepare(intermediate_, source, IntermediateFormat(source.GetColorFormat()), 0);
    if (status == Status::Ok) status = converter_.GetFrame(&source, &intermediate_);
    return status == Status::Ok ? converter_.GetFrame(&intermediate_, &target) : status;
}

}  // namespace qre
