// The settings of the video filters. A filter reads them once, when it opens, and checks them then.
#pragma once

#include <kestrune/cxx/codec.h>
#include <kestrune/named_parameters.h>

#include "codecs/media/media_buffer.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

struct FrameRateParams : ReferenceImp<CodecParams> {
    bool realTime = false;  ///< Restarts the output's time line when processing falls behind the wall clock.
};

struct DeinterlaceParams : ReferenceImp<CodecParams> {
    int32_t method = KST_DEINTERLACING_DUPLICATE;
    int32_t threshold = 0;  ///< 0: the method's own.
};

/// Crops and pads count luma pixels.
struct ResizeParams : ReferenceImp<CodecParams> {
    int32_t interpolationMethod = 0;  ///< A `KstInterpolation`; any other value means nearest neighbour.
    int32_t cropLeft = 0;
    int32_t cropRight = 0;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    int32_t padLeft = 0;
    int32_t padRight = 0;
    int32_t padTop = 0;
    int32_t padBottom = 0;
    int32_t padColor = 0;  ///< 0xRRGGBB.
};

struct VideoOverlayParams : ReferenceImp<CodecParams> {
    int32_t locationX = 0;
    int32_t locationY = 0;
    RefPtr<MediaBuffer> foregroundBuffer;  ///< An uncompressed picture. The filter leaves it unchanged.
    RefPtr<VideoStreamInfo> foregroundBufferFormat;
    double backgroundAlpha = 0.0;
    double foregroundAlpha = 0.0;
    int32_t mode = KST_OVERLAY_MODE_OVER;
};

}  // namespace dazud::codecs
