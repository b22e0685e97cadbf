/*
 * Puts the core's VC-1 encoder behind the component interface. Input is refused when its size or
 * frame rate cannot be coded, and the base class's parameters are kept except for the stream
 * description, which is filled in again with a bound on the aspect ratio.
 */
#include "codecs/video/vc1_encoder.h"

#include <sstream>
#include <string>

#include "codecs/core/qre_video_encoder.h"
#include "core/vc1enc/vc1_video_encoder.h"

namespace dazud::codecs {
namespace {

class VC1Encoder : public QreVideoEncoder {
public:
    const char* name() const override { return "vc1-enc"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateVC1VideoEncoder(); }

    bool checkInput(VideoStreamInfo& input, const CodecParams* /*params*/) override {
        // The bound is the core's constant, but the message below spells it out as 8192, so the
        // two have to be changed together.
        const auto fits = [](int32_t side) { return side > 0 && side <= qre::kVC1EncoderMaxSide && side % 2 == 0; };
        if (!fits(input.frameWidth()) || !fits(input.frameHeight())) {
            return fail(CodecError::InvalidParameter, "Frame width and height must be even and at most 8192, not " +
                                                          std::to_string(input.frameWidth()) + "x" +
                                                          std::to_string(input.frameHeight()) + ".");
        }
        // SMPTE 421M, 6.1.14.4.4: FRAMERATEEXP gives a rate in 32nds of a picture a second, of at least one.
        constexpr double kSlowest = 1.0 / 32;
        const double rate = input.frameRate();
        // A rate of 0 stands for one not given and passes. Exactly 0.03125 passes and 0.03 is
        // refused, as is NaN, which fails both comparisons. No upper limit is tested here.
        if (rate == 0 || rate >= kSlowest) return true;
        std::ostringstream text;
        text << "VC-1 cannot code a frame rate of " << rate
             << " pictures a second: its sequence header takes rates of at least 1/32 of a picture a second.";
        return fail(CodecError::InvalidParameter, text.str());
    }

    // SMPTE 421M, 6.1.14.3.2: a shape outside Table 7 is sent as two sizes of 1 to 256.
    std::unique_ptr<qre::VideoEncoderParams> createCoreParams(const VideoStreamInfo& input,
                                                              const VideoStreamInfo* output,
                                                              const CodecParams* params) override {
        constexpr int32_t kLargestAspectSize = 256;
        auto coreParams = QreVideoEncoder::createCoreParams(input, output, params);
        // Replaces the whole description that the base class made, so that both aspect terms stay
        // within 256. A null result from the base class is handed on as it is.
        if (coreParams) coreParams->info = fillEncoderStreamInfo(input, output, kLargestAspectSize);
        return coreParams;
    }
};

}  // namespace

RefPtr<Codec> createVc1Encoder() {
    return makeRef<VC1Encoder>();
}

}  // namespace dazud::codecs
