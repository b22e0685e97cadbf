#include "codecs/h264_encoder_input.h"

#include <algorithm>

#include "codecs/params/video_params.h"

namespace dazud::codecs {
namespace {

constexpr double kLowestFrameRate = 0.0001;
constexpr double kDefaultFrameRate = 30.0;

// Null when there is no objection.
const char* findObjection(const VideoStreamInfo& info, const H264EncoderParams* params) {
    if (info.streamType() != StreamType::UncompressedVideo) {
        return "H264 encoder supports only input stream type StreamType::UncompressedVideo.";
    }
    if (info.frameWidth() <= 0 || info.frameHeight() <= 0) return "Frame width and height must be positive.";
    if (info.frameWidth() % 2 != 0 || info.frameHeight() % 2 != 0) return "Frame width and height must be even.";
    if (params && params->profile == kH264Baseline && info.scanType() != ScanType::Progressive) {
        return "Baseline profile does not support interlaced video.";
    }
    return nullptr;
}

}  // namespace

void setDefaultVideoStreamInfo(VideoStreamInfo& info) {
    if (info.scanType() == ScanType::Unknown) info.setScanType(ScanType::Progressive);
    if (info.streamType() == StreamType::Unknown) info.setStreamType(StreamType::UncompressedVideo);
    if (info.frameRate() < kLowestFrameRate) info.setFrameRate(kDefaultFrameRate);
    info.setDisplayRatioWidth(std::max(0, info.displayRatioWidth()));
    info.setDisplayRatioHeight(std::max(0, info.displayRatioHeight()));
    info.setFrameWidth(std::max(0, info.frameWidth()));
    info.setFrameHeight(std::max(0, info.frameHeight()));
}

bool checkH264EncoderInput(const VideoStreamInfo& info, const CodecParams* params, ErrorInfo& error) {
    const char* objection = findObjection(info, dynamic_cast<const H264EncoderParams*>(params));
    error.assign(objection ? ErrorInfo(CodecError::InvalidParameter, objection) : ErrorInfo());
    return !objection;
}

}  // namespace dazud::codecs
