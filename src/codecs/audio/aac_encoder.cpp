/*
 * Wraps the core AAC encoder as a component that takes linear PCM. Configuration describes the
 * streams to the core, refuses speaker layouts that AAC cannot place, caps the bitrate and picks
 * the stream format. The subtype settled there is kept in the object and later written into the
 * output description, so configuration has to come first.
 */
#include "codecs/audio/aac_encoder.h"

#include <algorithm>

#include "codecs/core/qre_audio_codec.h"
#include "codecs/params/audio_params.h"
#include "core/aac/encoder/aac_encoder.h"
#include "core/aac/encoder/stream_plan.h"
#include "core/syntax/speaker_sets.h"

namespace dazud::codecs {
namespace {

// A share of the six bits for each sample that a frame can hold.
double highestBitrate(int32_t channels, int32_t sampleRate) {
    constexpr double kShares[] = {0.6, 0.7, 0.8};
    // Mono gets 0.6, stereo 0.7 and three or more channels 0.8. Stereo at 48000 Hz may thus have 6
    // * 2 * 48000 * 0.7 = 403200 bits per second. `channels` must be at least 1, as it selects the
    // share.
    return 6.0 * channels * sampleRate * kShares[std::min(channels, 3) - 1];
}

qre::AACOutputFormat outputFormatOf(StreamSubType subType) {
    if (subType == StreamSubType::AAC_ADIF) return qre::AACOutputFormat::Adif;
    // Any subtype but ADIF and raw, `None` included, becomes ADTS.
    return subType == StreamSubType::AAC_Raw ? qre::AACOutputFormat::Raw : qre::AACOutputFormat::Adts;
}

class AacEncoder : public QreAudioCodec {
public:
    AacEncoder() : QreAudioCodec(StreamType::LPCM, StreamType::AAC) {}

    const char* name() const override { return "aac-enc"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<qre::AACEncoder>(); }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                                           CodecParams* params) override {
        auto coreParams = std::make_unique<qre::AACEncoderParams>();
        // This comes first because the speaker check and the bitrate cap below read what
        // `coreParams` then holds.
        if (!describeEncoderStreams(input, output, *coreParams)) return nullptr;
        if (!qre::aac::encoder::CanPlaceSpeakers(input.channels(), coreParams->inputInfo.channelMask)) {
            fail(CodecError::Unsupported, "AAC has no channel configuration for these speakers (" +
                                              qre::SpeakerNames(coreParams->inputInfo.channelMask) +
                                              "). Ask for mono, stereo, 3.0, 4.0, 5.0, 5.1 or 7.1.");
            return nullptr;
        }
        int& bitrate = coreParams->outputInfo.bitrate;
        // The comparison is made in floating point, so a large product of channels and rate cannot
        // overflow an integer. A negative sample rate counts as 0 and cannot make the cap
        // negative.
        bitrate = static_cast<int>(
            std::min<double>(bitrate, highestBitrate(input.channels(), std::max(input.sampleRate(), 0))));
        // The cast gives null for absent parameters and for those of another type. The core's
        // default stereo mode then stays.
        if (const auto* aacParams = dynamic_cast<const AacEncoderParams*>(params)) {
            coreParams->stereoMode = coreStereoMode(aacParams->stereoMode, input.channels());
        }
        coreParams->outputFormat = outputFormatOf(output.streamSubType());
        // Where ADTS was chosen for want of a more definite request, the output must be labelled
        // ADTS, not with the subtype that was asked for. ADIF and raw keep their own.
        subType_ =
            coreParams->outputFormat == qre::AACOutputFormat::Adts ? StreamSubType::AAC_ADTS : output.streamSubType();
        return coreParams;
    }

    int32_t flushFrameCount() const override { return 2; }

    void refineOutputInfo(AudioStreamInfo& output, const qre::AudioCodecParams& /*report*/) const override {
        // Replaces the requested subtype with the one that configuration settled on.
        output.setStreamSubType(subType_);
    }

    // Written only at the end of a successful configuration, so a refused one leaves the earlier
    // value.
    StreamSubType subType_ = StreamSubType::AAC_ADTS;
};

}  // namespace

RefPtr<Codec> createAacEncoder() {
    return makeRef<AacEncoder>();
}

}  // namespace dazud::codecs
