#include "core/h264enc/control/sample_pipeline.h"

#include <atomic>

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

// Follows the slices of a reference frame or field down the picture: each row of macroblocks is deblocked once the
// slices over it and over the rows above are done, and its final lines get their side borders. Rows are filtered in
// order (H.264 8.7), by whichever thread finds the next one ready, without waiting for another. A band of half samples
// is made as soon as its lines are final. Every sample ends as a whole-picture pass leaves it.
template <class Sample>
class ReferenceFinisher {
public:
    // Adaptive frames filter pairs of rows and copy their fields afterwards; those keep the whole-picture pass.
    static bool Suits(const PictureContext& picture) {
        return !picture.map.mbaff &&
               static_cast<size_t>(picture.stream.slices.macroblockCount) == picture.map.macroblocks.size();
    }

    ReferenceFinisher(const PictureContext& picture, ReferencePlanes<Sample>& planes)
        : picture_(picture),
          planes_(planes),
          deblocker_(picture, planes.View()),
          rowCount_(static_cast<int>(picture.map.macroblocks.size()) / picture.map.width),
          sliceDone_(std::make_unique<std::atomic<bool>[]>(picture.stream.slices.sliceCount)) {}

    /// On the thread that coded the slice, once it has.
    void SliceDone(int slice) {
        sliceDone_[slice].store(true, std::memory_order_release);
        // Whoever finds no other thread at work filters, and goes on while others report slices meanwhile.
        if (requests_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
        for (int seen = 1; seen != 0;) {
            FilterReadyRows();
            seen = requests_.fetch_sub(seen, std::memory_order_acq_rel) - seen;
        }
    }

    /// After a slice has failed: no band waits any longer, whatever its lines hold.
    void Abandon() { Publish(kAllLines); }

    int BandCount() const { return planes_.HalfSampleBandCount(); }

    /// Waits until the band's lines are final.
    void InterpolateBand(int band) {
        const int needed = planes_.EndOfBandInput(band);
        for (int lines = finalLines_.load(std::memory_order_acquire); lines == 0 || lines < needed;
             lines = finalLines_.load(std::memory_order_acquire)) {
            finalLines_.wait(lines, std::memory_order_acquire);
        }
        planes_.InterpolateBand(band);
    }

private:
    // H.264 8.7: filtering a row changes the last three lines of the row above.
    static constexpr int kLinesChangedAbove = 3;
    static constexpr int kAllLines = 1 << 30;  // The border below included.

    bool IsRowReady(int row) const {
        const SliceLayout& slices = picture_.stream.slices;
        const int width = picture_.map.width;
        for (int slice = slices.SliceOf(row * width); slice <= slices.SliceOf((row + 1) * width - 1); ++slice) {
            if (!sliceDone_[slice].load(std::memory_order_acquire)) return false;
        }
        return true;
    }

    // Only one thread at a time runs this.
    void FilterReadyRows() {
        const PictureFormat& format = planes_.Format();
        const int planeCount = format.chromaFormat != 0 ? 3 : 1;
        while (nextRow_ < rowCount_ && IsRowReady(nextRow_)) {
            const int row = nextRow_++;
            deblocker_.DeblockRow(row);
            const bool isLast = nextRow_ == rowCount_;
            for (int plane = 0; plane < planeCount; ++plane) {
                const int rows = plane == 0 ? 16 : format.ChromaRows();
                const int height = plane == 0 ? format.height : format.ChromaHeight();
                const int end = isLast ? height : rows * nextRow_ - kLinesChangedAbove;
                const int first = row == 0 ? 0 : rows * row - kLinesChangedAbove;
                planes_.ExtendSides(plane, first, end);
                if (row == 0) planes_.ExtendAbove(plane);
                if (isLast) planes_.ExtendBelow(plane);
            }
            Publish(isLast ? kAllLines : 16 * nextRow_ - kLinesChangedAbove);
        }
    }

    // The count only grows.
    void Publish(int finalLines) {
        for (int before = finalLines_.load(std::memory_order_relaxed); before < finalLines;) {
            if (finalLines_.compare_exchange_weak(before, finalLines, std::memory_order_release)) break;
        }
        finalLines_.notify_all();
    }

    const PictureContext& picture_;
    ReferencePlanes<Sample>& planes_;
    const RowDeblocker<Sample> deblocker_;
    const int rowCount_;
    std::unique_ptr<std::atomic<bool>[]> sliceDone_;
    std::atomic<int> requests_ = 0;
    int nextRow_ = 0;
    std::atomic<int> finalLines_ = 0;
};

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

    void CompressPicture(const PictureContext& picture, std::span<SliceOutput> slices) const override {
        const int threads = stream_.params.numThreads;
        const auto compressSlice = [&](int index) { enc::CompressSlice<Sample>(picture, index, slices[index]); };
        if (!picture.frame.isReference || !ReferenceFinisher<Sample>::Suits(picture)) {
            platform::ParallelFor(static_cast<int>(slices.size()), compressSlice, threads);
            if (picture.frame.isReference) FinishReference(picture);
            return;
        }
        ReferenceFinisher<Sample> finisher(picture, static_cast<Frame&>(picture.frame).Reconstruction(picture.parity));
        // The bands come after the slices, so a thread that is done with its slice makes them as they become ready.
        const int sliceCount = static_cast<int>(slices.size());
        const auto compressOrInterpolate = [&](int index) {
            if (index >= sliceCount) return finisher.InterpolateBand(index - sliceCount);
            try {
                compressSlice(index);
            } catch (...) {
                finisher.Abandon();
                throw;
            }
            finisher.SliceDone(index);
        };
        platform::ParallelFor(sliceCount + finisher.BandCount(), compressOrInterpolate, threads);
    }

private:
    using Frame = FrameWithPlanes<Sample>;

    void FinishReference(const PictureContext& picture) const {
        auto& frame = static_cast<Frame&>(picture.frame);
        ReferencePlanes<Sample>& planes = frame.Reconstruction(picture.parity);
        DeblockPicture(picture, planes.View());
        planes.InterpolateFrameHP(stream_.params.numThreads);
        for (int parity = 0; picture.syntax.mbaff && parity < 2; ++parity) {
            frame.Reconstruction(parity).CopyFrom(planes.View().Field(parity));
            frame.Reconstruction(parity).InterpolateFrameHP(stream_.params.numThreads);
        }
    }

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
