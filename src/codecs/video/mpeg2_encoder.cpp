/*
 * Puts the core's MPEG video encoder behind the component interface. The stream descriptions give
 * the format, shape and bit rate, from which a rate mode is chosen; the optional settings then
 * shape the group of pictures and the buffer.
 */
#include "codecs/video/mpeg2_encoder.h"

#include <algorithm>

#include "codecs/core/qre_video_encoder.h"
#include "codecs/params/video_params.h"
#include "core/mpeg2video/encoder/mpeg2_video_encoder.h"

namespace dazud::codecs {
namespace {

constexpr int kDefaultMpeg1BitRate = 1'150'000;
constexpr int kDefaultMpeg2BitRate = 5'000'000;

// MPEG-1 has a constant rate unless told otherwise, MPEG-2 only when told so.
void chooseRateMode(const VideoStreamInfo* output, qre::MPEG2EncoderParams& params) {
    using RateMode = qre::MPEG2EncoderParams::RateMode;
    const bool mpeg1 = params.info.streamType == qre::VideoStreamType::Mpeg1;
    // Without an output description neither default applies, and the bit rate alone decides below.
    // With one that names no mode and no bit rate, MPEG-1 becomes constant at 1,150,000, while
    // MPEG-2 gets fixed quantisers.
    if (output && (mpeg1 ? output->bitrateMode() != BitrateMode::VBR : output->bitrateMode() == BitrateMode::CBR)) {
        params.rateMode = RateMode::Constant;
        if (params.info.bitrate == 0) params.info.bitrate = mpeg1 ? kDefaultMpeg1BitRate : kDefaultMpeg2BitRate;
    } else {
        params.rateMode = params.info.bitrate != 0 ? RateMode::Variable : RateMode::FixedQuantisers;
    }
}

class Mpeg2Encoder final : public QreVideoEncoder {
public:
    const char* name() const override { return "mpeg2video-enc"; }
    const char* shortName() const override { return "mpeg2-enc"; }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateMPEG2VideoEncoder(); }

    // The group length is a whole number of I/P distances, so a distance below one picture cannot be honoured.
    bool checkInput(VideoStreamInfo& /*input*/, const CodecParams* params) override {
        const auto* settings = dynamic_cast<const Mpeg2EncoderParams*>(params);
        // Absent settings pass. A distance longer than the group is not refused here but shortened
        // in createCoreParams.
        return !settings || settings->ipDistance >= 1 ||
               failNamed(CodecError::InvalidParameter, "The I/P distance must be at least 1.");
    }

    std::unique_ptr<qre::VideoEncoderParams> createCoreParams(const VideoStreamInfo& input,
                                                              const VideoStreamInfo* output,
                                                              const CodecParams* params) override {
        auto coreParams = std::make_unique<qre::MPEG2EncoderParams>();
        coreParams->numThreads = 0;
        // Has to come before chooseRateMode, which reads the stream type and bit rate from it and
        // may fill in the rate, and before the aspect ratio, which it would overwrite.
        coreParams->info = fillEncoderStreamInfo(input, output);
        const Rational display = encoderDisplayRatio(input, output);
        coreParams->info.aspectRatioX = display.num;
        coreParams->info.aspectRatioY = display.den;
        chooseRateMode(output, *coreParams);
        if (const auto* settings = dynamic_cast<const Mpeg2EncoderParams*>(params)) {
            const int gopSize = std::clamp(settings->gopSize, 1, qre::MPEG2EncoderParams::kMaxGopSize);
            coreParams->ipDistance = std::clamp(settings->ipDistance, 1, gopSize);
            // Rounds the group down to a multiple of the distance: 15 with a distance of 4 becomes
            // 12. Both clamps matter: the distance is at least 1, so the remainder is defined, and
            // at most the group length, so the result never falls to 0.
            coreParams->gopSize = gopSize - gopSize % coreParams->ipDistance;
            coreParams->vbvBufferSize = settings->vbvBufferSize;
        }
        return coreParams;
    }
};

}  // namespace

RefPtr<Codec> createMpeg2Encoder() {
    return makeRef<Mpeg2Encoder>();
}

}  // namespace dazud::codecs
