/*
 * Puts the core's MPEG-4 Visual decoder and encoder behind the component interface. The decoder
 * adds only its size limit. The encoder first refuses sizes and frame rates that the stream's
 * header fields cannot hold, then derives the core's field order, key picture interval and time
 * base from the stream descriptions, since it reads no parameters.
 */
#include "codecs/video/mpeg4_codecs.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "codecs/core/qre_video_decoder.h"
#include "codecs/core/qre_video_encoder.h"
#include "codecs/params/video_params.h"
#include "core/mpeg4/decoder/mpeg4_video_decoder.h"
#include "core/mpeg4/encoder/mpeg4_video_encoder.h"

namespace dazud::codecs {
namespace {

class Mpeg4Decoder : public QreVideoDecoder {
public:
    const char* name() const override { return "mpeg4visual-dec"; }
    const char* shortName() const override { return "mpeg4-dec"; }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateMPEG4VideoDecoder(); }
    int32_t largestSide() const override { return qre::kMPEG4DecoderLargestSide; }
};

class Mpeg4Encoder : public QreVideoEncoder {
public:
    const char* name() const override { return "mpeg4visual-enc"; }
    const char* shortName() const override { return "mpeg4-enc"; }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateMPEG4VideoEncoder(); }

    // ISO/IEC 14496-2, 6.3.3: video_object_layer_width and _height have 13 bits; 4:2:0 needs even sides.
    bool checkInput(VideoStreamInfo& input, const CodecParams* /*params*/) override {
        constexpr int32_t kLargestSide = 8190;
        // The largest number in 13 bits is 8191, which is odd, so 8190 is the limit. Zero and
        // negative sides fail too.
        const auto fits = [](int32_t side) { return side > 0 && side <= kLargestSide && side % 2 == 0; };
        if (!fits(input.frameWidth()) || !fits(input.frameHeight())) {
            return fail(CodecError::InvalidParameter, "Frame width and height must be even and at most 8190, not " +
                                                          std::to_string(input.frameWidth()) + "x" +
                                                          std::to_string(input.frameHeight()) + ".");
        }
        // 6.3.3: vop_time_increment_resolution has 16 bits, and a picture lasts a whole number of its ticks.
        const double rate = input.frameRate();
        // A rate of 0 stands for one not given and passes; createCoreParams then leaves the core's
        // time base alone. NaN fails both comparisons and is refused, as is infinity.
        if (rate == 0 || (rate >= 1.0 / UINT16_MAX && rate <= UINT16_MAX)) return true;
        // A stream shows a very small rate as 1e-07, where std::to_string with its six decimals
        // would print 0.000000.
        std::ostringstream text;
        text << "MPEG-4 Visual cannot code a frame rate of " << rate
             << " pictures a second. Its time base takes rates from 1/65535 to 65535.";
        return fail(CodecError::InvalidParameter, text.str());
    }

    std::unique_ptr<qre::VideoEncoderParams> createCoreParams(const VideoStreamInfo& input,
                                                              const VideoStreamInfo* output,
                                                              const CodecParams* /*params*/) override {
        auto params = std::make_unique<qre::MPEG4EncoderParams>();
        // The last argument bounds the two terms of the aspect ratio, which have eight bits each
        // in the stream. The lines below read the filled-in description, so this comes first.
        params->info = fillEncoderStreamInfo(input, output, UINT8_MAX);
        // Bottom field first gives 1 here and 0 on the next line; progressive gives 0 on both.
        params->core.interlaced = params->info.interlaceType != qre::InterlaceType::Progressive ? 1 : 0;
        params->core.top_field_first = params->info.interlaceType == qre::InterlaceType::TopFieldFirst ? 1 : 0;
        // No parameter names this interval, so a stream takes the H.264 encoder's: the core's own, ten seconds and
        // more, leaves a long file almost nowhere to start decoding.
        params->core.intraPeriod = H264EncoderParams{}.keyFrameInterval;
        if (params->info.frameRate > 0) {
            const Rational exact = frameRateToRational(params->info.frameRate);
            // The bound keeps the ticks in a second within the 16 bits of the header field. A
            // ratio of 30000/1001 gives 30000 ticks a second, and each picture lasts 1001 of them.
            const Rational rate = reduceRational(exact.num, exact.den, UINT16_MAX);
            params->core.timeResolution = rate.num;
            params->core.frameTicks = rate.den;
        }
        return params;
    }
};

}  // namespace

RefPtr<Codec> createMpeg4Decoder() {
    return makeRef<Mpeg4Decoder>();
}

RefPtr<Codec> createMpeg4Encoder() {
    return makeRef<Mpeg4Encoder>();
}

}  // namespace dazud::codecs
