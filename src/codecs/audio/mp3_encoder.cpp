/*
 * Encodes PCM to MPEG audio through qre::MP3Encoder and sends an ID3 tag ahead of the audio when
 * there is metadata. The tag is built in the first process call that finds metadata, then handed
 * out over as many calls as its bytes need; input goes on to the base class only once none are
 * left. Opening a closed codec starts the tag afresh, and closing forgets the metadata, so
 * setMetadata must be called again for each session.
 */
#include "codecs/audio/mp3_encoder.h"

#include <kestrune/named_parameters.h>

#include <algorithm>
#include <string>

#include "codecs/core/qre_audio_codec.h"
#include "codecs/id3/id3.h"
#include "codecs/params/audio_params.h"
#include "core/mpegaudio/encoder/mp3_encoder.h"

namespace dazud::codecs {
namespace {

// 0, which the core refuses, for a subtype of another format.
int layerOf(StreamSubType subType) {
    switch (subType) {
        case StreamSubType::MPEG_Audio_Layer1: return 1;
        case StreamSubType::MPEG_Audio_Layer2: return 2;
        case StreamSubType::MPEG_Audio_Layer3:
        case StreamSubType::Unknown:
        case StreamSubType::None: return 3;
        default: return 0;
    }
}

class Mp3Encoder : public QreAudioCodec {
public:
    Mp3Encoder() : QreAudioCodec(StreamType::LPCM, StreamType::MPEG_Audio) {}

    const char* name() const override { return "mpeg-audio-enc"; }
    const char* shortName() const override { return "mpa-enc"; }

    void setMetadata(Metadata* metadata) override { tagMetadata_ = RefPtr<Metadata>(metadata); }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        // A codec that is already open keeps its tag state: clearing tagBuilt_ in mid-stream would
        // send the tag again among the audio.
        if (!isOpen()) {
            tagBuilt_ = false;
            pendingTag_.clear();
        }
        return QreAudioCodec::open(input, output, params);
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (tagMetadata_ && !tagBuilt_) {
            // Set before the attempt, so that a failed build is not tried again with each sample.
            tagBuilt_ = true;
            // Without a tag, the audio is still worth having.
            guarded([&] {
                pendingTag_ = buildId3Tag(*tagMetadata_);
                return true;
            });
        }
        // While tag bytes remain, the input is not consumed, and the caller must offer the same
        // sample again.
        return pendingTag_.empty() ? QreAudioCodec::process(input, output) : deliverTag(input, output);
    }

    bool close() override {
        tagMetadata_.reset();
        pendingTag_.clear();
        return QreAudioCodec::close();
    }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<qre::MP3Encoder>(); }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                                           CodecParams* params) override {
        auto coreParams = std::make_unique<qre::MP3EncoderParams>();
        if (!describeEncoderStreams(input, output, *coreParams)) return nullptr;
        const BitrateMode mode = output.bitrateMode();
        // Average rate counts as variable; other modes give 0.
        coreParams->variableBitrate = mode == BitrateMode::VBR || mode == BitrateMode::ABR ? 1 : 0;
        coreParams->layer = layerOf(output.streamSubType());
        // If params is null or of another type, the cast gives null and the core's own defaults
        // for these settings stand.
        if (const auto* own = dynamic_cast<const MpegAudioEncoderParams*>(params)) {
            // ISO/IEC 11172-3, 2.4.2.3: layers I and II join two channels by intensity stereo alone.
            if (own->stereoMode == KST_STEREO_MODE_MID_SIDE && input.channels() == 2 && coreParams->layer != 3) {
                fail(CodecError::InvalidParameter,
                     std::string(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE) + " is 3 (mid and side), which layer " +
                         (coreParams->layer == 1 ? "I" : "II") + " lacks. It takes 2 (left and right) or 4 (joint " +
                         "stereo) there.");
                return nullptr;
            }
            coreParams->forceMpeg1 = own->forceMpeg1 ? 1 : 0;
            coreParams->stereoMode = coreStereoMode(own->stereoMode, input.channels());
        }
        return coreParams;
    }

    int32_t flushFrameCount() const override { return drainsWithNullInput() ? 2 : 0; }
    bool drainsWithNullInput() const override {
        return outputInfo().streamSubType() == StreamSubType::MPEG_Audio_Layer3;
    }

    // Leaves `input` for a later step.
    bool deliverTag(const MediaSample* input, MediaSample* output) {
        // This path bypasses the base class's process, so the open state and the output are
        // checked here.
        if (!isOpen()) return fail(CodecError::Failed);
        if (!output) return fail(CodecError::NullPointer);
        if (!output->buffer() || output->buffer()->freeLinearSpace() == 0) return fail(CodecError::NotEnoughBuffer);

        // A tag larger than the free space goes out in pieces: 3000 bytes into buffers with 1024
        // free take three calls, of 1024, 1024 and 952 bytes.
        const auto count = std::min<ptrdiff_t>(output->buffer()->freeLinearSpace(), std::ssize(pendingTag_));
        output->buffer()->append(std::span<const uint8_t>(pendingTag_).first(count));
        pendingTag_.erase(pendingTag_.begin(), pendingTag_.begin() + count);
        // The tag takes the start time of the sample still waiting, or none when draining without
        // input. It has no duration, hence no end time.
        output->setStartTime(input ? input->startTime() : kNoTime);
        output->setEndTime(kNoTime);
        return report(CodecError::None);
    }

    RefPtr<Metadata> tagMetadata_;
    std::vector<uint8_t> pendingTag_;
    bool tagBuilt_ = false;
};

}  // namespace

RefPtr<Codec> createMp3Encoder() {
    return makeRef<Mp3Encoder>();
}

}  // namespace dazud::codecs
