/*
 * Translates an encode job into the parameters of a Quick Sync session. Frame geometry and rate
 * control come first; the H.264 settings follow only if the job has them. Version checks decide
 * which extended options are filled in.
 */
#include "hardware/qsv/qsv_params.h"

#include <algorithm>

#include "codecs/rational.h"

namespace dazud::codecs {
namespace {

using namespace gpu::qsv;

// Quantisers for I, P and B frames, in that order; a higher one is coarser.
constexpr std::array<int32_t, 3> kQpWithoutBitrate = {26, 28, 30};

Switch toSwitch(bool on) {
    return on ? Switch::On : Switch::Off;
}

PictureStructure toStructure(ScanType scanType) {
    switch (scanType) {
        case ScanType::Progressive: return PictureStructure::Progressive;
        case ScanType::TopFieldFirst: return PictureStructure::TopFieldFirst;
        case ScanType::BottomFieldFirst: return PictureStructure::BottomFieldFirst;
        default: return PictureStructure::Unknown;
    }
}

FrameInfo describeFrames(const VideoStreamInfo& input) {
    const Rational rate = frameRateToRational(input.frameRate());
    const bool hasRatio = input.displayRatioWidth() > 0 && input.displayRatioHeight() > 0;
    const Rational aspect = hasRatio ? pixelAspectRatio(input, UINT16_MAX) : Rational{};
    // An interlaced frame needs whole macroblocks in each field, so 720 lines become 736, while
    // progressive 720 stays. The crop keeps the real size.
    return {.width = roundUpTo(input.frameWidth(), 16),
            .height = roundUpTo(input.frameHeight(), input.scanType() == ScanType::Progressive ? 16 : 32),
            .cropWidth = input.frameWidth(),
            .cropHeight = input.frameHeight(),
            .structure = toStructure(input.scanType()),
            .rateNumerator = rate.num,
            .rateDenominator = rate.den,
            .aspectWidth = aspect.num,
            .aspectHeight = aspect.den};
}

// 0 and 1 give speed, 2 to 4 balance, 5 and above quality.
TargetUsage toTargetUsage(uint32_t qualitySpeed) {
    if (qualitySpeed <= 1) return TargetUsage::BestSpeed;
    return qualitySpeed <= 4 ? TargetUsage::Balanced : TargetUsage::BestQuality;
}

// The first match wins. Constant quantisers ignore the bitrate; a bitrate of zero or less falls
// back to fixed quantisers; 65535999 bit/s still passes as 65535 kbit/s, while 65536000 throws.
void setRateControl(Params& params, const H264EncoderParams* h264, int32_t bitrate) {
    if (h264 && h264->rateControlMethod == kConstantQpMethod) {
        params.qp = {h264->rateControlQuantI, h264->rateControlQuantP, h264->rateControlQuantB};
    } else if (h264 && h264->rateControlMethod != kBitrateMethod) {
        throw DeviceError(CodecError::Unsupported,
                          "Unsupported rate control method: " + std::to_string(h264->rateControlMethod));
    } else if (bitrate <= 0) {
        params.qp = kQpWithoutBitrate;
    } else if (bitrate / 1000 > UINT16_MAX) {
        throw DeviceError(CodecError::InvalidParameter, "Bitrate must not exceed 65535 kbit/s");
    } else {
        params.rateControl = RateControl::Vbr;
        params.targetKbps = bitrate / 1000;
    }
}

CodingOptions2 makeOptions2(const H264EncoderParams& h264, int32_t referenceDistance, Version version) {
    CodingOptions2 options;
    if (!isAtLeast(version, 8)) return options;
    options.repeatPps = Switch::Off;
    // A distance of 3 means two B frames in a row; a single one has no other to serve as
    // reference.
    if (referenceDistance >= 3) {
        options.bReferences = h264.treatBFramesAsReference ? BReferences::Pyramid : BReferences::Off;
    }
    if (!isAtLeast(version, 9)) return options;
    options.fixedFrameRate = toSwitch(h264.fixedFramerate);
    options.disableDeblockingIdc = h264.deblockingFilterIdc;
    return options;
}

}  // namespace

Params makeQsvParams(const EncodeJob& job, Version version) {
    Params params{.frame = describeFrames(*job.input)};
    const H264EncoderParams* h264 = job.h264Params();
    setRateControl(params, h264, job.output->bitrate());
    if (!h264) return params;

    const bool isBaseline = h264->profile == kH264Baseline;
    params.targetUsage = toTargetUsage(h264->qualitySpeed);
    params.profile = h264->profile;
    params.level = h264->level;
    params.referenceFrames = h264->numRefFrames;
    params.slices = h264->numSlices;
    params.idrInterval = std::max(h264->keyFrameIdrInterval, 1) - 1;
    params.gopSize = h264->keyFrameInterval;
    // The distance counts the B frames and the reference after them, so 2 becomes 3. The cap of
    // 65534 keeps the sum within 16 bits; baseline has no B frames.
    params.gopReferenceDistance = isBaseline ? 1 : std::min(h264->numBFrames, UINT16_MAX - 1) + 1;
    // Baseline excludes CABAC, whatever the entropy setting says.
    params.options = {.cavlc = toSwitch(isBaseline || h264->entropyCodingMode == 0),
                      .accessUnitDelimiters = toSwitch(h264->accessUnitDelimiters),
                      .pictureTimingSei = Switch::Off};
    if (isAtLeast(version, 6)) params.options2 = makeOptions2(*h264, params.gopReferenceDistance, version);
    return params;
}

}  // namespace dazud::codecs
