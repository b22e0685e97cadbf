// The settings of the video decoders and encoders. A codec reads them once, when it opens, and checks them then.
// <kestrune/named_parameters.h> says what the values mean.
#pragma once

#include <kestrune/cxx/codec.h>

#include "codecs/media/media_buffer.h"

namespace dazud::codecs {

/// The values of profile_idc that the H.264 encoders know.
inline constexpr int32_t kH264Baseline = 66;
inline constexpr int32_t kH264Main = 77;
inline constexpr int32_t kH264High = 100;
/// Taken by the named parameters for AMD's Media Foundation encoder alone.
inline constexpr int32_t kH264Extended = 88;
inline constexpr int32_t kH264High444Predictive = 244;
/// Not profile_idc but a profile of AMD's Media Foundation encoder: constrained High with temporal layers.
inline constexpr int32_t kH264ConferencingHigh = 257;

struct VideoDecoderParams : ReferenceImp<CodecParams> {
    RefPtr<MediaBuffer> decoderConfig;  ///< Sequence headers or a configuration record. Decoders leave it unchanged.
    bool concealDefects = true;         ///< False makes a damaged picture an error.
};

struct H264DecoderParams : VideoDecoderParams {
    int32_t maxDecFrameBuffering = -1;  ///< -1: as the stream says.
};

struct VideoEncoderParams : ReferenceImp<CodecParams> {};

struct H264EncoderParams : VideoEncoderParams {
    int32_t profile = kH264Main;  ///< 0: the least that the other settings need.
    int32_t level = 0;
    int32_t entropyCodingMode = 1;
    int32_t numBFrames = 0;
    bool treatBFramesAsReference = false;
    int32_t numRefFrames = 3;
    int32_t numSlices = 0;
    int32_t deblockingFilterIdc = 0;
    int32_t deblockingFilterAlpha = 0;  ///< Half the offset, as in the slice header.
    int32_t deblockingFilterBeta = 0;
    bool transform8x8 = false;
    int32_t directPredMode = 0;
    int32_t qualitySpeed = 0;
    int32_t meRangeSearchX = 8;
    int32_t meRangeSearchY = 8;
    int32_t meSplitMode = 0;
    int32_t meMethod = 2;
    int32_t picCodingType = 0;
    int32_t rateControlMethod = 2;
    int32_t rateControlQuantI = 20;
    int32_t rateControlQuantP = 20;
    int32_t rateControlQuantB = 20;
    int32_t keyFrameInterval = 90;
    int32_t keyFrameIdrInterval = 1;
    bool accessUnitDelimiters = false;
    bool fixedFramerate = true;

    // Read by the hardware encoders only.
    int64_t hardwareDevice = -1;      ///< -1: any.
    int32_t hardwareDeviceType = -1;  ///< NVENC: 0 Direct3D 9, 1 Direct3D 11, 2 CUDA, 3 Direct3D 10; -1 automatic.
    bool lowLatency = false;
};

struct H265EncoderParams : VideoEncoderParams {
    int32_t profile = 1;
    int32_t level = 0;
    int32_t tier = 0;
    int32_t numBFrames = 0;
    int32_t gopLength = 0;
    int64_t hardwareDevice = -1;
    int32_t hardwareDeviceType = -1;  ///< As for H.264.
};

struct Mpeg2EncoderParams : VideoEncoderParams {
    int32_t gopSize = 15;
    int32_t ipDistance = 3;
    int32_t vbvBufferSize = 0;  ///< 0: the encoder chooses.
};

struct VP8EncoderParams : VideoEncoderParams {
    int32_t keyFrameMaxDistance = 100;
    int32_t keyFrameMinDistance = 0;
};

}  // namespace dazud::codecs
