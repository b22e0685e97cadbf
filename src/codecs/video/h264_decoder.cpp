/*
 * Puts the core's H.264 decoder behind the component interface: the base class asks this adapter
 * for the core object and for its parameters, and only the frame buffering setting is carried
 * across.
 */
#include "codecs/video/h264_decoder.h"

#include "codecs/core/qre_video_decoder.h"
#include "codecs/params/video_params.h"
#include "core/h264dec/h264_video_decoder.h"

namespace dazud::codecs {
namespace {

class H264Decoder : public QreVideoDecoder {
public:
    const char* name() const override { return "h264-dec"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateH264VideoDecoder(); }

    std::unique_ptr<qre::VideoDecoderParams> createCoreParams(const CodecParams* params) const override {
        auto coreParams = std::make_unique<qre::H264VideoDecoderParams>();
        // The cast gives null for absent parameters and for those of another type, so the core's
        // default then stands.
        if (const auto* settings = dynamic_cast<const H264DecoderParams*>(params)) {
            coreParams->maxDecFrameBuffering = settings->maxDecFrameBuffering;
        }
        return coreParams;
    }
};

}  // namespace

RefPtr<Codec> createH264Decoder() {
    return makeRef<H264Decoder>();
}

}  // namespace dazud::codecs
