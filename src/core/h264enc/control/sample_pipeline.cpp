#include "core/h264enc/control/sample_pipeline.h"

#include "core/base/post_processing/video_processing.h"
#include "core/h264enc/motion/frame_analysis.h"
#include "core/h264enc/picture/deblocking.h"
#include "platform/parallel.h"

namespace qre::h264::enc {
namespace {

// Fills a row of `width` samples, repeating the last one that the plane has.
template <class Sample>
void StoreRow(const PlaneInfo& plane, int y, Sample* row, int width, int bitDepth) {
    const uint8_t* from = plane.Row(std::min(y, plane.height - 1));
    if (sizeof(Sample) == 1 && plane.sampleSize == 1) {
        std::memcpy(row, from, plane.width);
    } else {
        for (int x = 0; x < plane.width; ++x) {
            uint16_t value = 0;
            std::memcpy(&value, from + x * plane.sampleSize, plane.sampleSize);
            row[x] = static_cast<Sample>(std::min(value << bitDepth >> plane.bitDepth, (1 << bitDepth) - 1));
        }
    }
    std::fill(row + plane.width, row + width, row[plane.width - 1]);
}

template <class Sample>
class PipelineOf final : public SamplePipeline {
public:
    explicit PipelineOf(const StreamContext& stream) : stream_(stream) {}

    std::unique_ptr<H264EncoderFrame> MakeFrame() const override {
        return std::make_unique<Frame>(stream_.format, stream_.structure);
    }

    Status StoreInput(const VideoData& picture, H264EncoderFrame& frame) override {
        constexpr std::array kPlanarFormats = {ColorFormat::GRAY, ColorFormat::YUV420, ColorFormat::YUV422};
        const VideoStreamInfo& info = stream_.params.info;
        const ColorFormat format = kPlanarFormats[stream_.format.chromaFormat];
        const auto isUsable = [](const PlaneInfo& plane) {
            return plane.pointer != nullptr && plane.sampleSize <= 2 && plane.bitDepth <= 16;
        };
        if (picture.Planes().empty() || !std::ranges::all_of(picture.Planes(), isUsable))
            return Status::InvalidParameter;
        if (picture.GetColorFormat() == format && picture.GetWidth() == info.width &&
            picture.GetHeight() == info.height) {
            StorePlanes(picture, static_cast<Frame&>(frame).source.View());
            return Status::Ok;
        }
        Status status = Status::Ok;
        if (converted_.GetPlaneCount() == 0) status = converted_.Init(info.width, info.height, format);
        if (!Failed(status) && converted_.Planes()[0].pointer == nullptr) status = converted_.AllocImage();
        VideoData consumable = picture;
        if (!Failed(status)) status = converter_.GetFrame(&consumable, &converted_);
        if (!Failed(status)) StorePlanes(converted_, static_cast<Frame&>(frame).source.View());
        return status;
    }

    FrameType AnalyzeFrameMotion(H264EncoderFrame& frame, const H264EncoderFrame& reference, int qp) const override {
        return enc::AnalyzeFrameMotion(stream_, static_cast<Frame&>(frame), static_cast<const Frame&>(reference), qp);
    }

    void CompressSlice(const PictureContext& picture, int index, SliceOutput& output) const override {
        enc::CompressSlice<Sample>(picture, index, output);
    }

    void FinishReference(const PictureContext& picture) const override {
        auto& frame = static_cast<Frame&>(picture.frame);
        ReferencePlanes<Sample>& planes = frame.Reconstruction(picture.parity);
        DeblockPicture(picture, planes.View());
        planes.InterpolateFrameHP(stream_.params.numThreads);
        for (int parity = 0; picture.syntax.mbaff && parity < 2; ++parity) {
            frame.Reconstruction(parity).CopyFrom(planes.View().Field(parity));
            frame.Reconstruction(parity).InterpolateFrameHP(stream_.params.numThreads);
        }
    }

private:
    using Frame = FrameWithPlanes<Sample>;

    void StorePlanes(const VideoData& picture, const PictureView<Sample>& to) const {
        const PictureFormat& format = stream_.format;
        const auto planes = picture.Planes();
        const auto storeMacroblockRow = [&](int row) {
            for (int y = 16 * row; y < 16 * (row + 1); ++y)
                StoreRow(planes[0], y, to.luma + y * to.stride, format.width, format.lumaDepth);
            for (size_t plane = 1; plane < planes.size(); ++plane) {
                for (int y = format.ChromaRows() * row; y < format.ChromaRows() * (row + 1); ++y) {
                    StoreRow(planes[plane], y, to.chroma[plane - 1] + y * to.chromaStride, format.width / 2,
                             format.chromaDepth);
                }
            }
        };
        platform::ParallelFor(format.height / 16, storeMacroblockRow, stream_.params.numThreads);
    }

    const StreamContext& stream_;
    VideoProcessing converter_;
    VideoData converted_;
};

}  // namespace

std::unique_ptr<SamplePipeline> SamplePipeline::Create(const StreamContext& stream) {
    const H264EncoderParams& params = stream.params;
    const int auxDepth = params.aux_format_idc != 0 ? params.bit_depth_aux : 8;
    if (std::max({params.bit_depth_luma, params.bit_depth_chroma, auxDepth}) > 8)
        return std::make_unique<PipelineOf<uint16_t>>(stream);
    return std::make_unique<PipelineOf<uint8_t>>(stream);
}

}  // namespace qre::h264::enc
