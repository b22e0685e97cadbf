/*
 * Builds the driver's configuration in layers: fixed defaults, then the size and bitrate of the
 * output stream, then the H.264 parameters if there are any. A later layer wins, so constant QP
 * replaces a rate method taken from the stream. The slice size and the cropping come last, as they
 * depend on the frame size and on a slice count that the parameters may have changed.
 */
#include "hardware/amd_openvideo/open_video_config.h"

#include "codecs/rational.h"

namespace dazud::codecs {
namespace {

using namespace gpu::ov;

constexpr uint32_t kMacroblockSize = 16;

constexpr Config kDefaults = {
    .profile = kH264Main,
    .level = 44,
    .picture = {.cabac = true, .slicesPerFrame = 1},
    .rate = {.method = RateMethod::Vbr,
             .targetBitrate = 8'000'000,
             .vbvBufferSize = 4'000'000,
             .rateNumerator = 30,
             .rateDenominator = 1,
             .qpI = 22,
             .qpP = 22},
    .motion = {.decimationSearch = true,
               .halfPixel = true,
               .quarterPixel = true,
               .searchRangeX = 16,
               .searchRangeY = 16,
               .disabledSubModes = 120,
               .overrideDisabledSubModes = true,
               .overriddenSubModeCount = 1,
               .secondSearchRangeX = 4,
               .secondSearchRangeY = 4},
};

void applyParams(Config& config, const H264EncoderParams& params, double frameRate) {
    config.profile = params.profile;
    config.level = params.level;
    config.motion.searchRangeX = params.meRangeSearchX;
    config.motion.searchRangeY = params.meRangeSearchY;

    PictureControl& picture = config.picture;
    // Zero keeps the default of one slice, which also keeps zero out of the division in
    // `makeAmdEncoderConfig`.
    if (params.numSlices != 0) picture.slicesPerFrame = params.numSlices;
    // The H.264 Baseline profile has no CABAC, whatever the parameters ask.
    picture.cabac = params.entropyCodingMode == 1 && params.profile != kH264Baseline;
    picture.loopFilterDisabled = params.deblockingFilterIdc != 0;
    if (!picture.loopFilterDisabled) {
        // The offsets are doubled in 64 bits, so -3 becomes -6; with the filter off they stay at
        // zero.
        picture.betaOffset = static_cast<int32_t>(int64_t{2} * params.deblockingFilterBeta);
        picture.alphaOffset = static_cast<int32_t>(int64_t{2} * params.deblockingFilterAlpha);
    }
    picture.iPicturePeriod = params.keyFrameInterval;
    // Uses the period set just above: a key frame interval of 30 and an IDR interval of 4 give
    // 120.
    picture.idrPeriod = params.keyFrameIdrInterval * picture.iPicturePeriod;

    if (params.rateControlMethod == kConstantQpMethod) {
        config.rate.method = RateMethod::ConstantQp;
        config.rate.qpI = params.rateControlQuantI;
        config.rate.qpP = params.rateControlQuantP;
    }
    if (params.fixedFramerate) {
        const Rational rate = frameRateToRational(frameRate);
        config.rate.rateNumerator = rate.num;
        config.rate.rateDenominator = rate.den;
        picture.insertVui = true;
    }
}

}  // namespace

Config makeAmdEncoderConfig(const VideoStreamInfo& output, const H264EncoderParams* params) {
    Config config = kDefaults;
    config.width = output.frameWidth();
    config.height = output.frameHeight();
    // Without a bitrate the defaults stand. Otherwise the buffer holds half a second: 6,000,000
    // bits per second give 3,000,000.
    if (output.bitrate() > 0) {
        config.rate.targetBitrate = output.bitrate();
        config.rate.vbvBufferSize = output.bitrate() / 2;
        if (output.bitrateMode() == BitrateMode::CBR) config.rate.method = RateMethod::Cbr;
    }
    if (params) applyParams(config, *params, output.frameRate());

    // A frame of 1920 by 1080 is coded as 1920 by 1088, which makes 120 by 68 or 8,160
    // macroblocks.
    const uint32_t codedWidth = roundUpTo(config.width, kMacroblockSize);
    const uint32_t codedHeight = roundUpTo(config.height, kMacroblockSize);
    const uint32_t macroblocks = (codedWidth / kMacroblockSize) * (codedHeight / kMacroblockSize);
    config.picture.macroblocksPerSlice = macroblocks / config.picture.slicesPerFrame;
    // Cropping counts in pairs of luma samples, as H.264 does for 4:2:0 frames: 8 spare rows give
    // 4.
    config.picture.cropRight = (codedWidth - config.width) / 2;
    config.picture.cropBottom = (codedHeight - config.height) / 2;
    return config;
}

}  // namespace dazud::codecs
