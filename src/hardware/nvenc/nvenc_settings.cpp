/*
 * Turns an encode job into the configuration and device choice for an NVENC session.
 * describeStream first fills in what the output stream tells, with defaults for the gaps, and then
 * applyIfGiven lays the caller's parameters over it. That order matters, because the parameters
 * may replace the rate control and the frame rate set before. A job without parameters for its
 * codec keeps the result of the first step.
 */
#include "hardware/nvenc/nvenc_settings.h"

#include <algorithm>

#include "codecs/rational.h"

namespace dazud::codecs {
namespace {

namespace nv = gpu::nvenc;

constexpr int32_t kBitrateWhenUnset = 5'000'000;
constexpr int32_t kH264High444 = 144;
constexpr int32_t kMaxBFrames = 255;  // Each costs a set of buffers.

nv::Config describeStream(const VideoStreamInfo& output) {
    // Unlike a pixel ratio, this is the shape of the whole picture, so the frame size itself
    // stands in for a missing ratio: 1920 by 1080 gives 1920:1080, which means square pixels.
    const bool hasRatio = output.displayRatioWidth() > 0 && output.displayRatioHeight() > 0;
    nv::Config config{.codec = output.streamType() == StreamType::HEVC ? nv::Codec::Hevc : nv::Codec::H264,
                      .width = output.frameWidth(),
                      .height = output.frameHeight(),
                      .aspectWidth = hasRatio ? output.displayRatioWidth() : output.frameWidth(),
                      .aspectHeight = hasRatio ? output.displayRatioHeight() : output.frameHeight(),
                      .rateNumerator = 30,
                      .rateDenominator = 1,
                      .rateControl = nv::RateControl::VbrMinimumQp,
                      .bitrate = kBitrateWhenUnset};
    if (output.scanType() == ScanType::TopFieldFirst) config.structure = nv::PictureStructure::TopFieldFirst;
    if (output.scanType() == ScanType::BottomFieldFirst) config.structure = nv::PictureStructure::BottomFieldFirst;
    // The mode counts only together with a bitrate. Without one, or with a mode other than CBR and
    // VBR, the rate control stays VbrMinimumQp.
    if (output.bitrate() > 0) {
        config.bitrate = output.bitrate();
        if (output.bitrateMode() == BitrateMode::CBR) config.rateControl = nv::RateControl::Cbr;
        if (output.bitrateMode() == BitrateMode::VBR) config.rateControl = nv::RateControl::Vbr;
    }
    return config;
}

nv::Profile toProfile(int32_t profileIdc) {
    switch (profileIdc) {
        case kH264Baseline: return nv::Profile::H264Baseline;
        case kH264Main: return nv::Profile::H264Main;
        case kH264High: return nv::Profile::H264High;
        case kH264High444: return nv::Profile::H264High444;
        // A profile without a counterpart here is not an error; the choice passes to the driver.
        default: return nv::Profile::Automatic;
    }
}

void setFrameRate(nv::Config& config, double framesPerSecond) {
    const Rational rate = frameRateToRational(framesPerSecond);
    config.rateNumerator = rate.num;
    config.rateDenominator = rate.den;
}

void setGop(nv::Config& config, int32_t length, int32_t bFrames) {
    // Tested before the addition and before the session sizes its ring by the result: 255 B frames
    // already mean a frameIntervalP of 256 and 259 slots.
    if (bFrames < 0 || bFrames > kMaxBFrames) {
        throw DeviceError(CodecError::InvalidParameter, "Invalid number of B frames", bFrames);
    }
    if (length != 0) config.gopLength = length;
    // The distance from one anchor picture to the next: two B frames give 3, none gives 1.
    config.frameIntervalP = bFrames + 1;
}

void chooseDevice(NvEncoderSettings& settings, int64_t index, int32_t type) {
    // An index of -1 becomes 0, and a negative type keeps the default device type.
    settings.deviceIndex = static_cast<uint32_t>(std::clamp<int64_t>(index, 0, UINT32_MAX));
    if (type >= 0) settings.deviceType = NvDeviceType{type};
}

void apply(nv::Config& config, const H264EncoderParams& params, double frameRate) {
    const bool isBaseline = params.profile == kH264Baseline;
    config.profile = toProfile(params.profile);
    config.level = params.level;
    // Baseline has no B frames, so numBFrames is ignored for it, even when it is out of range.
    setGop(config, params.keyFrameInterval, isBaseline ? 0 : params.numBFrames);
    // Without a fixed frame rate, the 30/1 from describeStream stays.
    if (params.fixedFramerate) setFrameRate(config, frameRate);
    // Constant QP replaces the rate control that the stream's bitrate mode led to.
    if (params.rateControlMethod == kConstantQpMethod) {
        config.rateControl = nv::RateControl::ConstantQp;
        config.qpI = params.rateControlQuantI;
        config.qpP = params.rateControlQuantP;
        config.qpB = params.rateControlQuantB;
    }

    nv::H264Config& h264 = config.h264;
    h264.slices = params.numSlices;
    h264.disableDeblockingIdc = params.deblockingFilterIdc;
    h264.maxReferenceFrames = params.numRefFrames;
    h264.accessUnitDelimiters = params.accessUnitDelimiters;
    // The settings below follow what the profiles permit: Baseline has no CABAC, and Main has no
    // 8x8 transform. The early returns leave those fields at their defaults.
    if (isBaseline) return;
    h264.entropyCoding = params.entropyCodingMode != 0 ? nv::EntropyCoding::Cabac : nv::EntropyCoding::Cavlc;
    if (params.profile == kH264Main) return;
    h264.adaptiveTransform = params.transform8x8 ? nv::AdaptiveTransform::Enabled : nv::AdaptiveTransform::Disabled;
}

void apply(nv::Config& config, const H265EncoderParams& params, double frameRate) {
    // HEVC has one choice here: a nonzero profile selects Main, and 0 keeps the default.
    if (params.profile != 0) config.profile = nv::Profile::HevcMain;
    config.level = params.level;
    config.tier = params.tier;
    setGop(config, params.gopLength, params.numBFrames);
    setFrameRate(config, frameRate);
}

template <class Params>
void applyIfGiven(NvEncoderSettings& settings, const EncodeJob& job) {
    // The cast gives null both for a job without parameters and for parameters of another codec,
    // so H.264 parameters on an HEVC job have no effect. The type also selects the overload of
    // apply.
    if (const auto* params = dynamic_cast<const Params*>(job.params)) {
        chooseDevice(settings, params->hardwareDevice, params->hardwareDeviceType);
        apply(settings.config, *params, job.output->frameRate());
    }
}

}  // namespace

NvEncoderSettings makeNvEncoderSettings(const EncodeJob& job) {
    NvEncoderSettings settings{.config = describeStream(*job.output)};
    if (settings.config.codec == nv::Codec::H264) {
        applyIfGiven<H264EncoderParams>(settings, job);
    } else {
        applyIfGiven<H265EncoderParams>(settings, job);
    }
    return settings;
}

}  // namespace dazud::codecs
