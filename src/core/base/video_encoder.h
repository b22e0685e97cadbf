// The base of the core's video encoders.
#pragma once

#include <string_view>

#include "core/base/base_codec.h"
#include "core/base/video_data.h"

namespace qre {

struct VideoEncoderParams : BaseCodecParams {
    /// Fills the parameters from a text file, where the codec defines one.
    virtual Status ReadParamFile(std::u16string_view /*fileName*/) { return Status::NotImplemented; }

    VideoStreamInfo info{.colorFormat = ColorFormat::YUV420, .aspectRatioX = 1, .aspectRatioY = 1, .frameRate = 30.0};
    int numEncodedFrames = 0;
    int qualityMeasure = 51;  ///< Percent.
};

/// `GetFrame` takes a `VideoData` and appends a coded frame to its output.
class VideoEncoder : public BaseCodec {};

}  // namespace qre
