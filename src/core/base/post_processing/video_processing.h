// A decoder's default post-processing: it turns a decoded picture into whatever size and format the output picture has.
#pragma once

#include <memory>
#include <vector>

#include "core/base/post_processing/picture_filters.h"

namespace qre {

struct VideoProcessingParams : BaseCodecParams {
    int interpolation = 0;        ///< For `VideoResizing::SetMethod`.
    int deinterlacingMethod = 0;  ///< For `Deinterlacing::SetMethod`; 0 leaves the fields as they are.
    CropRect cropRect;            ///< Of the input; ignored if it does not fit.
};

/// Crops, deinterlaces, converts and resizes, in that order, running only the stages that a picture needs.
class VideoProcessing : public BaseCodec {
public:
    Status Init(BaseCodecParams* params) override { return SetParams(params); }
    Status SetParams(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Reset() override { return Status::Ok; }
    Status Close() override;

    /// Fills `out`, which is bound to memory, and consumes `in`. `NotEnoughData` if `in` has no pixels.
    Status GetFrame(MediaData* in, MediaData* out) override;

    /// Gives the chain a further filter to own, which takes no part in processing. The chain has eight places, four of
    /// them its own; `NoBufferSpace` when they are taken.
    Status AddFilter(std::unique_ptr<BaseCodec> filter);

private:
    Status Process(VideoData source, VideoData& out, bool deinterlace);
    Status Convert(VideoData& source, VideoData& target);

    VideoProcessingParams params_;
    Deinterlacing deinterlacer_;
    ColorSpaceConversion converter_;
    VideoResizing resizer_;
    VideoData deinterlaced_;
    VideoData intermediate_;
    VideoData converted_;
    std::vector<std::unique_ptr<BaseCodec>> addedFilters_;
};

}  // namespace qre
