/*
 * Puts the core's H.264 encoder behind the component interface and translates the caller's
 * settings for it. An input description has its gaps filled in and is then checked; a profile or
 * colour format that cannot be coded is refused there with a message. The core's parameters are
 * built by copying the settings one to one, fitting them to the profile, and adding the stream
 * description.
 */
#include "codecs/video/h264_encoder.h"

#include <algorithm>
#include <string>

#include "codecs/core/qre_video_encoder.h"
#include "codecs/h264_encoder_input.h"
#include "codecs/params/video_params.h"
#include "core/h264enc/h264_video_encoder.h"

namespace dazud::codecs {
namespace {

void copySettings(const H264EncoderParams& from, qre::H264EncoderParams& to) {
    to.profile_idc = from.profile;
    to.level_idc = from.level;
    to.entropy_coding_mode = from.entropyCodingMode;
    to.num_b_frames = from.numBFrames;
    to.treat_b_frames_as_reference = from.treatBFramesAsReference;
    to.num_ref_frames = from.numRefFrames;
    to.num_slices = from.numSlices;
    to.deblocking_filter_idc = from.deblockingFilterIdc;
    // The core takes these offsets at twice the caller's scale, so 3 becomes 6. Clamping to half
    // the int32_t range comes before the doubling, which could otherwise overflow: INT32_MAX is
    // cut to 1073741823 and gives 2147483646.
    to.deblocking_filter_alpha = 2 * std::clamp(from.deblockingFilterAlpha, INT32_MIN / 2, INT32_MAX / 2);
    to.deblocking_filter_beta = 2 * std::clamp(from.deblockingFilterBeta, INT32_MIN / 2, INT32_MAX / 2);
    to.transform_8x8 = from.transform8x8;
    to.direct_pred_mode = from.directPredMode;
    to.quality_speed = from.qualitySpeed;
    to.me_range_search_x = from.meRangeSearchX;
    to.me_range_search_y = from.meRangeSearchY;
    to.me_split_mode = from.meSplitMode;
    to.me_method = from.meMethod;
    to.pic_coding_type = from.picCodingType;
    to.rate_controls = {from.rateControlMethod, from.rateControlQuantI, from.rateControlQuantP, from.rateControlQuantB};
    to.key_frame_controls.interval = from.keyFrameInterval;
    to.key_frame_idr_interval = from.keyFrameIdrInterval;
    to.access_unit_delimiters = from.accessUnitDelimiters;
    to.fixed_framerate = from.fixedFramerate;
}

// Baseline and Main switch off the tools that they lack. Without a profile, the core raises the lowest one as needed.
void applyProfile(qre::H264EncoderParams& params, ScanType scanType) {
    using namespace qre::h264;
    // Baseline has neither CABAC nor B pictures, so both are switched off here whatever the caller
    // asked for.
    if (params.profile_idc == kProfileBaseline) {
        params.entropy_coding_mode = 0;
        params.num_b_frames = 0;
    }
    if (params.profile_idc == kProfileBaseline || params.profile_idc == kProfileMain) params.transform_8x8 = false;
    // Chosen last, so that the tests above see only a profile the caller named: with none,
    // requested B frames and 8x8 transforms are left on. Interlaced input starts from Main, since
    // Baseline has no interlaced coding.
    if (params.profile_idc == 0)
        params.profile_idc = scanType == ScanType::Progressive ? kProfileBaseline : kProfileMain;
}

// The profiles that only another vendor's encoder writes: this one codes neither the data partitions of Extended nor
// 4:4:4, and 257 is no profile_idc at all.
const char* vendorProfileName(int32_t profile) {
    // A null result means that the profile is not one of these, not that it is valid.
    switch (profile) {
        case kH264Extended: return "Extended";
        case kH264High444Predictive: return "High 4:4:4 Predictive";
        case kH264ConferencingHigh: return "constrained High with temporal layers";
        default: return nullptr;
    }
}

class H264Encoder final : public QreVideoEncoder {
public:
    const char* name() const override { return "h264-enc"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateH264VideoEncoder(); }

    std::unique_ptr<qre::VideoEncoderParams> createCoreParams(const VideoStreamInfo& input,
                                                              const VideoStreamInfo* output,
                                                              const CodecParams* params) override {
        auto coreParams = std::make_unique<qre::H264EncoderParams>();
        // Without settings of this type, neither function runs and the core's defaults stand,
        // profile included. The copy has to come first, because applyProfile corrects the copied
        // values in place.
        if (const auto* settings = dynamic_cast<const H264EncoderParams*>(params)) {
            copySettings(*settings, *coreParams);
            applyProfile(*coreParams, input.scanType());
        }
        coreParams->info = fillEncoderStreamInfo(input, output);
        return coreParams;
    }

    bool checkInput(VideoStreamInfo& input, const CodecParams* params) override {
        // Changes the caller's description in place, so the checks below see the filled-in values.
        setDefaultVideoStreamInfo(input);
        if (!checkH264EncoderInput(input, params, *error())) {
            // The check knows nothing of this component, so the error it filled in gets its name
            // here.
            error()->setBlock(name());
            return false;
        }
        const auto* settings = dynamic_cast<const H264EncoderParams*>(params);
        // Absent settings name no profile, so they skip this refusal.
        if (const char* profile = settings ? vendorProfileName(settings->profile) : nullptr) {
            return failNamed(CodecError::InvalidParameter, "ENCODER_H264_PROFILE_IDC " +
                                                               std::to_string(settings->profile) + " (" + profile +
                                                               ") is taken only by AMD's Media Foundation encoder.");
        }
        return input.colorFormat() == ColorFormat::YUV420 ||
               failNamed(CodecError::Unsupported, "Supported input color formats are: YUV420");
    }
};

}  // namespace

RefPtr<Codec> createH264Encoder() {
    return makeRef<H264Encoder>();
}

}  // namespace dazud::codecs
