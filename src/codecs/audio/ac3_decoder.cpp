#include "codecs/audio/ac3_decoder.h"

#include "codecs/core/qre_audio_codec.h"
#include "core/ac3/ac3_decoder.h"

namespace dazud::codecs {
namespace {

class AC3Decoder : public QreAudioCodec {
public:
    AC3Decoder() : QreAudioCodec(StreamType::AC3, StreamType::LPCM) {}

    const char* name() const override { return "ac3-dec"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<qre::AC3Decoder>(); }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& /*input*/,
                                                           const AudioStreamInfo& /*output*/,
                                                           CodecParams* /*params*/) override {
        return std::make_unique<qre::AudioCodecParams>();
    }
};

}  // namespace

RefPtr<Codec> createAc3Decoder() {
    return makeRef<AC3Decoder>();
}

}  // namespace dazud::codecs
