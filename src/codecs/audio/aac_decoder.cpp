/*
 * Wraps the core AAC decoder as a component that takes AAC and gives linear PCM. The class
 * supplies the core object and translates the caller's stream description and parameters into the
 * core's own. Configuration yields either complete core parameters or null, which is the refusal.
 */
#include "codecs/audio/aac_decoder.h"

#include "codecs/core/qre_audio_codec.h"
#include "core/aac/decoder/aac_decoder.h"

namespace dazud::codecs {
namespace {

class AacDecoder : public QreAudioCodec {
public:
    AacDecoder() : QreAudioCodec(StreamType::AAC, StreamType::LPCM) {}

    const char* name() const override { return "aac-dec"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<qre::AACDecoder>(); }
    bool concealsDamagedFrames() const override { return true; }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input,
                                                           const AudioStreamInfo& /*output*/,
                                                           CodecParams* params) override {
        // Described from its headers, a stream of ADTS whose channels none of them states cannot be decoded into PCM
        // of a known layout.
        if (input.streamSubType() == StreamSubType::AAC_ADTS && input.channels() < 1) {
            // Zero and negative channel counts both end here, but for ADTS alone. An `AAC_MP4`
            // stream goes on, as its AudioSpecificConfig comes with the parameters.
            fail(CodecError::InvalidStream,
                 "Its ADTS headers give channel_configuration 0, and its first frame holds no program_config_element "
                 "that gives the channels (ISO/IEC 14496-3 1.A.3.2.1).");
            return nullptr;
        }
        auto coreParams = std::make_unique<qre::AACDecoderParams>();
        coreParams->settings.samplesOnly = true;
        // For other subtypes the core's default stream type stands.
        if (input.streamSubType() == StreamSubType::AAC_MP4)
            coreParams->inputInfo.streamType = qre::AudioStreamType::AacMp4;
        // The configuration goes into the same `coreParams`, so a failure gives up the whole
        // object rather than return it half filled.
        if (!passDecoderConfig(params, *coreParams)) return nullptr;
        return coreParams;
    }
};

}  // namespace

// The class is local to this file, so other code reaches it through this function and the `Codec`
// interface.
RefPtr<Codec> createAacDecoder() {
    return makeRef<AacDecoder>();
}

}  // namespace dazud::codecs
