/*
 * Fits the MPEG audio core decoder into QreAudioCodec by naming the two stream types, creating the
 * core and handing it parameters. Nothing else is overridden, and the class is reached through
 * createMp3Decoder alone.
 */
#include "codecs/audio/mp3_decoder.h"

#include "codecs/core/qre_audio_codec.h"
#include "core/mpegaudio/decoder/mp3_decoder.h"

namespace dazud::codecs {
namespace {

class Mp3Decoder : public QreAudioCodec {
public:
    Mp3Decoder() : QreAudioCodec(StreamType::MPEG_Audio, StreamType::LPCM) {}

    const char* name() const override { return "mpeg-audio-dec"; }
    const char* shortName() const override { return "mpa-dec"; }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<qre::MP3Decoder>(); }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& /*input*/,
                                                           const AudioStreamInfo& /*output*/,
                                                           CodecParams* /*params*/) override {
        // The stream descriptions and the caller's params have no influence: the core gets default
        // parameters.
        return std::make_unique<qre::AudioCodecParams>();
    }
};

}  // namespace

RefPtr<Codec> createMp3Decoder() {
    return makeRef<Mp3Decoder>();
}

}  // namespace dazud::codecs
