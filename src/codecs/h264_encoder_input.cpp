/*
 * Completes and vets a video stream description before H.264 encoding. The defaults have to be
 * filled in before the check, since the check takes the description as const and turns down a
 * stream type that is still Unknown. It stops at the first objection, and an empty objection
 * string stands for consent.
 */
#include "codecs/h264_encoder_input.h"

#include <algorithm>
#include <string>

#include "codecs/params/video_params.h"

namespace dazud::codecs {
namespace {

constexpr double kLowestFrameRate = 0.0001;
constexpr double kDefaultFrameRate = 30.0;

// Empty when there is no objection.
std::string findObjection(const VideoStreamInfo& info, const H264EncoderParams* params) {
    const std::string size = std::to_string(info.frameWidth()) + "x" + std::to_string(info.frameHeight());
    if (info.streamType() != StreamType::UncompressedVideo) {
        return "H264 encoder supports only input stream type StreamType::UncompressedVideo.";
    }
    if (info.frameWidth() <= 0 || info.frameHeight() <= 0)
        return "Frame width and height must be positive, not " + size + ".";
    if (info.frameWidth() % 2 != 0 || info.frameHeight() % 2 != 0)
        return "Frame width and height must be even, not " + size + ".";
    // Anything but Progressive is refused here, Unknown included, so a Baseline stream without its
    // defaults fails.
    if (params && params->profile == kH264Baseline && info.scanType() != ScanType::Progressive) {
        return "Baseline profile does not support interlaced video.";
    }
    return {};
}

}  // namespace

void setDefaultVideoStreamInfo(VideoStreamInfo& info) {
    if (info.scanType() == ScanType::Unknown) info.setScanType(ScanType::Progressive);
    if (info.streamType() == StreamType::Unknown) info.setStreamType(StreamType::UncompressedVideo);
    // Catches zero and negative rates as well as unset ones: 0.00005 becomes 30.
    if (info.frameRate() < kLowestFrameRate) info.setFrameRate(kDefaultFrameRate);
    info.setDisplayRatioWidth(std::max(0, info.displayRatioWidth()));
    info.setDisplayRatioHeight(std::max(0, info.displayRatioHeight()));
    info.setFrameWidth(std::max(0, info.frameWidth()));
    info.setFrameHeight(std::max(0, info.frameHeight()));
}

bool checkH264EncoderInput(const VideoStreamInfo& info, const CodecParams* params, ErrorInfo& error) {
    const std::string objection = findObjection(info, dynamic_cast<const H264EncoderParams*>(params));
    // Assigned on success too, so `error` does not keep what an earlier call left in it.
    error.assign(objection.empty() ? ErrorInfo() : ErrorInfo(CodecError::InvalidParameter, objection));
    return objection.empty();
}

}  // namespace dazud::codecs
