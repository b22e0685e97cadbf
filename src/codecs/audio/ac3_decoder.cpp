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
    bool concealsDamagedFrames() const override { return true; }

    // One channel is A/52's mono downmix, with the surrounds at the stream's surround mix level (an Lt/Rt pair summed
    // would cancel them); two are the Lt/Rt downmix; more are the stream's own, as each frame has them.
    // An output on the stream's own speakers takes them as each frame has them.
    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                                           CodecParams* /*params*/) override {
        auto coreParams = std::make_unique<qre::AC3DecoderParams>();
        const bool ownSpeakers = output.channelLayout() != 0 && output.channelLayout() == input.channelLayout();
        if (output.channels() == 1) coreParams->outputMode = qre::ac3::kMonoOutput;
        if (output.channels() > 2 || ownSpeakers) coreParams->outputMode = qre::ac3::kOwnChannels;
        return coreParams;
    }
};

}  // namespace

RefPtr<Codec> createAc3Decoder() {
    return makeRef<AC3Decoder>();
}

}  // namespace dazud::codecs
