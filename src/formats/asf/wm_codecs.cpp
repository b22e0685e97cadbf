/*
 * Adapts the codec objects of the Windows Media plug-in to the library's codec interface; two
 * decoders and an encoder share one base. `open` loads the provider and hands over to the derived
 * `start`, which picks a format and finishes through `adopt`, the place where `session_` is made.
 * After that, a `process` call that needs the codec object goes through `step`, which offers input
 * and fetches at most one piece of output. The decoders get their object from a media-type block,
 * while the encoder chooses among the formats its object offers and, if none fits, works out which
 * part of the request to blame.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "formats/asf/asf.h"
#include "formats/asf/wm_support.h"
#include "formats/library_codec.h"
#include "platform/windows_media/codec_provider.h"
#include "platform/windows_media/fields.h"

namespace dazud::codecs {
namespace {

// `drained` remembers that the end of the input was announced, so that `step` does it only once.
// The sizes are read in `adopt`; the encoder may raise the output size afterwards.
struct ObjectSession {
    std::unique_ptr<wm::CodecObject> object;
    int32_t inputBufferSize = 0;
    int32_t outputBufferSize = 0;
    bool drained = false;
};

// Drives one of the platform's codec objects.
class WindowsMediaCodec : public LibraryCodec<ObjectSession> {
public:
    // An earlier session is closed first, and a missing plug-in is reported before the arguments
    // are looked at. `start` runs inside `catchingFailures`, so it and its helpers may throw
    // `wm::Failure` instead of returning an error.
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) final {
        close();
        const wm::CodecProvider* provider = wm::LoadCodecProvider();
        if (!provider) return fail(missingProviderError());
        if (!input) return fail(CodecError::NullPointer);
        return catchingFailures(*error(), [&] { return start(*provider, *input, output, params); });
    }

protected:
    // Ends in `adopt`, or returns false with the error set. `input` has been checked by then, but
    // `output` and `params` arrive as the caller gave them and may be null.
    virtual bool start(const wm::CodecProvider& provider, StreamInfo& input, StreamInfo* output,
                       CodecParams* params) = 0;

    // Ends a successful `start`.
    bool adopt(std::unique_ptr<wm::CodecObject> object, const wm::MediaType& outputType, const StreamInfo& input,
               RefPtr<StreamInfo> output) {
        // The sizes are asked for once the output type is set, as they can depend on it. They are
        // kept in locals because the braces below move `object` away before they reach the sizes.
        object->SetOutputType(outputType);
        const auto inputSize = static_cast<int32_t>(object->InputSize());
        const auto outputSize = static_cast<int32_t>(object->OutputSize());
        session_ = std::make_unique<ObjectSession>(ObjectSession{std::move(object), inputSize, outputSize});
        setOpen(input.clone(), std::move(output));
        return true;
    }

    // Offers the input, or drains, and takes what has come out. Without that, the error says why.
    std::optional<wm::Sample> step(MediaSample* input, MediaSample& output) {
        // Declared outside the lambda so that it outlives it; a failure thrown inside leaves it
        // empty.
        std::optional<wm::Sample> result;
        catchingFailures(*error(), [&] {
            wm::CodecObject& object = *session_->object;
            // An empty input asks for what the object still holds. The first such call announces
            // the end with `Discontinuity`; later ones only collect, one `ProcessOutput` a call,
            // until `NoOutput` comes back.
            if (isEmpty(input)) {
                if (!std::exchange(session_->drained, true)) object.Discontinuity();
            } else if (object.AcceptsData()) {
                // The buffer is cleared only after the object has taken the data. If it accepts
                // none yet, the buffer stays as it was, which tells the caller to offer the same
                // sample again. A duration is passed only along with a start, being the difference
                // of two times.
                const std::optional<wm::Ticks> start = toTicks(input->startTime());
                object.ProcessInput(input->bytes(), start,
                                    start ? toTicks(input->endTime() - input->startTime()) : std::nullopt);
                input->buffer()->clear();
            }
            // Asked even when the input was refused, since fetching output is what makes room for
            // more. `NoOutput` is thus an ordinary answer while the codec is still gathering
            // input.
            result = object.ProcessOutput();
            return result || fail(CodecError::NoOutput);
        });
        // Times that the object leaves out are not written, so `output` keeps what it had. An end
        // needs both values: a start of 2 s and a duration of 0.5 s give 2.5 s.
        if (result && result->time) output.setStartTime(toSeconds(*result->time));
        if (result && result->time && result->duration) output.setEndTime(toSeconds(*result->time + *result->duration));
        return result;
    }

    // Null, with the error set, unless `params` holds a media-type block of a `Format`.
    template <class Params, class Format>
    std::unique_ptr<wm::CodecObject> createDecoder(const wm::CodecProvider& provider, CodecParams* params) {
        // The cast also yields null for null `params`, so absent parameters, those of another
        // codec and those without a configuration all end as `NoDecoderConfig`. A block of the
        // wrong kind, such as video for the audio decoder, is thrown instead, so this must be
        // called from within `start`.
        const auto* given = dynamic_cast<Params*>(params);
        if (!report(given && given->decoderConfig ? CodecError::None : CodecError::NoDecoderConfig)) return nullptr;
        const wm::MediaType type = parseMediaTypeBlock(given->decoderConfig->bytes());
        if (!std::holds_alternative<Format>(type)) throw wm::Failure{wm::Result::InvalidArgument};
        return provider.CreateDecoder(type);
    }
};

// WMA 1 and 2 keep the encoder's flags (the coding of exponents, the bit reservoir, the block lengths) in the codec
// data that follows WAVEFORMATEX, at bytes 2 and 4; without them the packets cannot be decoded.
std::optional<std::string> missingCodecData(const wm::AudioFormat& format) {
    // A WMA 2 format with 4 bytes of codec data is refused, as it needs 6. Tags other than these
    // two need 0 bytes and so leave at the next line, which is why the message has to tell only 1
    // from 2.
    const size_t needed = format.tag == wm::FormatTag::Wma1 ? 4 : format.tag == wm::FormatTag::Wma2 ? 6 : 0;
    if (format.codecData.size() >= needed) return std::nullopt;
    return "The WMA " + std::string(format.tag == wm::FormatTag::Wma1 ? "1" : "2") + " format holds " +
           std::to_string(format.codecData.size()) + " bytes of codec data, where the encoder's flags need " +
           std::to_string(needed) + ".";
}

class WMADecoder final : public WindowsMediaCodec {
public:
    const char* name() const override { return "wma-dec"; }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!prepareOutput(output)) return false;
        const std::optional<wm::Sample> sound = step(input, *output);
        return sound && output->buffer()->append(sound->bytes);
    }

private:
    bool start(const wm::CodecProvider& provider, StreamInfo& input, StreamInfo* /*output*/,
               CodecParams* params) override {
        if (!asAudio(&input)) return fail(CodecError::InvalidParameter);
        // Comes before `createDecoder` so that the caller gets `InvalidStream` and a message with
        // the sizes. Missing parameters, or a block that is not audio, pass through here and are
        // left to `createDecoder`.
        if (const auto* given = dynamic_cast<AudioDecoderParams*>(params); given && given->decoderConfig) {
            const wm::MediaType type = parseMediaTypeBlock(given->decoderConfig->bytes());
            const auto* format = std::get_if<wm::AudioFormat>(&type);
            if (const auto missing = format ? missingCodecData(*format) : std::nullopt)
                return fail(CodecError::InvalidStream, *missing);
        }
        auto object = createDecoder<AudioDecoderParams, wm::AudioFormat>(provider, params);
        if (!object) return false;
        // The first type offered is taken. It is a copy, so it is still there to describe the
        // output after `object` has been moved.
        const wm::MediaType pcm = object->OutputTypes().at(0);
        return adopt(std::move(object), pcm, input, describeAudioFormat(std::get<wm::AudioFormat>(pcm)));
    }
};

// Turns pictures of varying length into a steady one per `period_`. A long picture comes from the
// codec object once and is then repeated from `picture_`, so the bytes, the repeats left and the
// last end time are kept between calls.
class WMVDecoder final : public WindowsMediaCodec {
public:
    const char* name() const override { return "wmv-dec"; }
    int32_t bufferFlags() const override { return kCodecSuppliesBuffer; }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireSession()) return false;
        if (!output) return fail(CodecError::NullPointer);
        // A repeat neither reads nor clears `input`, so a sample offered with it is still whole
        // for the next call. It starts where the previous picture ended, which leaves no gap.
        if (repeatCount_ > 0) {
            --repeatCount_;
            output->setStartTime(lastEndTime_);
            output->setEndTime(lastEndTime_ + period_);
        } else {
            std::optional<wm::Sample> picture = step(input, *output);
            if (!picture) return false;
            picture_ = std::move(picture->bytes);
            // Taking off half a period and cutting to a whole number rounds the length and leaves
            // out the showing delivered now. With a period of 0.04 s, a picture of 0.12 s gives 3
            // - 0.5 = 2.5, so 2 repeats; one of 0.04 s gives 0.5, so none.
            if (picture->duration)
                repeatCount_ = static_cast<int>(std::min(toSeconds(*picture->duration) / period_ - 0.5, kMaxRepeats));
            // `step` has set the end to the picture's full length. With repeats to come, this
            // showing must stop after one period, or they would start only after the whole length.
            if (repeatCount_ > 0) output->setEndTime(output->startTime() + period_);
        }
        lastEndTime_ = output->endTime();
        output->setBuffer(createMediaBuffer(picture_));
        return output->buffer() || fail(CodecError::OutOfMemory);
    }

private:
    // A longer gap is damage rather than a still picture.
    static constexpr double kMaxRepeats = 3000;

    bool start(const wm::CodecProvider& provider, StreamInfo& input, StreamInfo* /*output*/,
               CodecParams* params) override {
        const VideoStreamInfo* coded = asVideo(&input);
        if (!coded) return fail(CodecError::InvalidParameter);
        auto object = createDecoder<VideoDecoderParams, wm::VideoFormat>(provider, params);
        if (!object) return false;

        const auto format = std::get<wm::VideoFormat>(object->OutputTypes().at(0));
        const auto pictures = createVideoStreamInfo();
        pictures->setStreamType(StreamType::UncompressedVideo);
        pictures->setColorFormat(ColorFormat::YV12);
        pictures->setScanType(ScanType::Progressive);
        pictures->setFrameWidth(format.width);
        pictures->setFrameHeight(format.height);
        pictures->setBitrate(static_cast<int32_t>(std::min<uint32_t>(format.bitRate, INT32_MAX)));
        pictures->setDisplayRatioWidth(coded->displayRatioWidth());
        pictures->setDisplayRatioHeight(coded->displayRatioHeight());
        // Falls back from the codec object's rate to the stream's and then to 1, so that the
        // division below does not meet zero.
        pictures->setFrameRate(frameRateOf(format) > 0  ? frameRateOf(format)
                               : coded->frameRate() > 0 ? coded->frameRate()
                                                        : 1.0);
        period_ = 1 / pictures->frameRate();
        // Repeats left over from an earlier session would otherwise deliver its last picture
        // first.
        repeatCount_ = 0;
        return adopt(std::move(object), format, input, pictures);
    }

    std::vector<uint8_t> picture_;
    double period_ = 1;
    int repeatCount_ = 0;
    double lastEndTime_ = kNoTime;
};

struct EncodingGoal {
    wm::FormatTag tag;
    bool vbr;
    int64_t value;  // A quality, or bits a second.
};

// The rates at which a format has many small blocks are meant to accompany video.
bool isLowDelay(const wm::AudioFormat& format) {
    // The quotient is whole blocks a second. 16000 bytes a second in blocks of 2000 make 8, which
    // is low delay; in blocks of 5000 they make 3, which is not. Below 4000 bytes a second, 3
    // blocks are enough. Testing for a zero block size first also avoids dividing by it.
    return format.blockAlign == 0 ||
           format.bytesPerSecond / format.blockAlign >= (format.bytesPerSecond < 4000 ? 3u : 5u);
}

// The format nearest to the goal; one of low delay only if there is no other kind.
std::optional<wm::AudioFormat> chooseFormat(const std::vector<wm::MediaType>& types, const EncodingGoal& goal) {
    std::optional<wm::AudioFormat> best;
    // Pairs compare by the flag first, false before true, then by the distance. For a goal of
    // 128000 bit/s, an ordinary format of 12000 bytes a second therefore beats a low-delay one of
    // 16000 that meets the goal exactly. With VBR the delay does not count, and the low byte of
    // `bytesPerSecond` is the quality: 0x7FFFFF62 stands for 98.
    const auto rank = [&](const wm::AudioFormat& format) {
        const int64_t value = goal.vbr ? format.bytesPerSecond & 0xFF : int64_t{8} * format.bytesPerSecond;
        return std::pair(!goal.vbr && isLowDelay(format), std::abs(value - goal.value));
    };
    for (const wm::MediaType& type : types) {
        const auto* format = std::get_if<wm::AudioFormat>(&type);
        if (!format || format->tag != goal.tag) continue;
        // Constant rates count only if their whole kilobits are even, or 5: 16003 bytes a second
        // give 128 and pass, 5999 give 47 and do not. Of two equally near formats the earlier
        // stays.
        const uint64_t kilobits = uint64_t{8} * format->bytesPerSecond / 1000;
        const bool suitable = goal.vbr ? IsVbr(*format) : kilobits % 2 == 0 || kilobits == 5;
        if (suitable && (!best || rank(*format) < rank(*best))) best = *format;
    }
    return best;
}

const char* codecName(wm::FormatTag tag) {
    if (tag == wm::FormatTag::WmaProfessional) return "Windows Media Audio Professional";
    if (tag == wm::FormatTag::WmaLossless) return "Windows Media Audio Lossless";
    return "Standard Windows Media Audio";
}

struct Catalogue {
    bool anyOfTag = false;
    bool anyVbr = false;  // Of the tag.
};

// Looks at one mode's list without regard to rate or quality, so that `whyNoFormat` can tell a
// missing codec from a missing rate.
Catalogue surveyFormats(const std::vector<wm::MediaType>& types, wm::FormatTag tag) {
    Catalogue found;
    for (const wm::MediaType& type : types) {
        const auto* format = std::get_if<wm::AudioFormat>(&type);
        if (!format || format->tag != tag) continue;
        found.anyOfTag = true;
        found.anyVbr = found.anyVbr || IsVbr(*format);
    }
    return found;
}

// Why `chooseFormat` found nothing in `types` for `goal`, given the formats of the other bit-rate mode too: the codec,
// the channels and rate, the mode, or the rate asked for.
std::string whyNoFormat(const std::vector<wm::MediaType>& types, const std::vector<wm::MediaType>& otherMode,
                        const EncodingGoal& goal, const AudioStreamInfo& pcm) {
    const std::string codec = codecName(goal.tag);
    const std::string source = std::to_string(pcm.channels()) + (pcm.channels() == 1 ? " channel" : " channels") +
                               " at " + std::to_string(pcm.sampleRate()) + " Hz";
    const Catalogue asked = surveyFormats(types, goal.tag);
    const Catalogue other = surveyFormats(otherMode, goal.tag);
    // The tests go from the widest cause to the narrowest, and each builds on those before it:
    // past this one, at least one of the two modes lists the codec.
    if (!asked.anyOfTag && !other.anyOfTag) {
        if (goal.tag == wm::FormatTag::Wma2 && pcm.channels() > 2) {
            return codec + " has no format for " + source + ": it carries at most 2 channels. Ask for 2 channels.";
        }
        return "The Windows Media plug-in encodes no " + codec + " from " + source + ".";
    }
    if (goal.vbr && !asked.anyVbr) {
        return codec + " has no variable bit rate format for " + source +
               ": the VBR mode (with ENCODER_WMA_QUALITY) is refused for it. Give the pin a constant bit rate instead.";
    }
    // Only a constant rate gets this far without a format of the tag, since VBR was answered
    // above. The tag must then be in the other mode's list.
    if (!asked.anyOfTag) {
        return codec + " has no constant bit rate format for " + source + ". Ask for the VBR mode instead.";
    }
    // A listed VBR format would have been chosen, so the goal here is a constant rate and its
    // value is in bits a second.
    return codec + " has no format of about " + std::to_string(goal.value) + " bit/s for " + source +
           ". Ask for another bit rate.";
}

EncodingGoal goalOf(const StreamInfo& output, const CodecParams* params) {
    constexpr int32_t kDefaultBitrate = 128'000;
    const auto* given = dynamic_cast<const WMAEncoderParams*>(params);
    wm::FormatTag tag = wm::FormatTag::Wma2;
    if (output.streamType() == StreamType::WMA_Professional) tag = wm::FormatTag::WmaProfessional;
    if (output.streamType() == StreamType::WMA_Lossless) tag = wm::FormatTag::WmaLossless;
    // Lossless is encoded as VBR whatever mode the output names, and the output's bit rate is then
    // ignored. Without `WMAEncoderParams` the quality is that of default-made ones.
    if (output.bitrateMode() == BitrateMode::VBR || tag == wm::FormatTag::WmaLossless)
        return {tag, true, given ? given->quality : WMAEncoderParams().quality};
    return {tag, false, output.bitrate() > 0 ? output.bitrate() : kDefaultBitrate};
}

class WMAEncoder final : public WindowsMediaCodec {
public:
    const char* name() const override { return "wma-enc"; }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!prepareOutput(output)) return false;
        // The header goes out without `input` being consumed, so the same sound has to be offered
        // again. `std::exchange` leaves `header_` empty, which sends later calls on to the codec
        // object.
        if (!header_.empty()) {
            output->setStartTime(input ? input->startTime() : 0.0);
            return output->buffer()->append(std::exchange(header_, {}));
        }
        const std::optional<wm::Sample> packet = step(input, *output);
        if (packet && packet->key) output->setFlags(kSampleKeyFrame);
        return packet && output->buffer()->append(packet->bytes);
    }

private:
    bool start(const wm::CodecProvider& provider, StreamInfo& input, StreamInfo* output, CodecParams* params) override {
        if (!output) return fail(CodecError::NullPointer);
        const AudioStreamInfo* pcm = asAudio(&input);
        // The channel count is bounded here, before it is narrowed to 16 bits below.
        if (!pcm || !asAudio(output) || pcm->channels() < 1 || pcm->channels() > UINT8_MAX)
            return fail(CodecError::InvalidParameter);

        const EncodingGoal goal = goalOf(*output, params);
        const wm::AudioFormat source{.tag = wm::FormatTag::Pcm,
                                     .channels = static_cast<uint16_t>(pcm->channels()),
                                     .sampleRate = static_cast<uint32_t>(pcm->sampleRate()),
                                     .bitsPerSample = static_cast<uint16_t>(pcm->bitsPerSample())};
        auto object = provider.CreateAudioEncoder(source, goal.vbr);
        const std::optional<wm::AudioFormat> format = chooseFormat(object->OutputTypes(), goal);
        if (!format) {
            // Made only to explain the failure: its formats show whether the other mode could
            // serve the same source.
            const auto otherMode = provider.CreateAudioEncoder(source, !goal.vbr);
            return fail(CodecError::Unsupported,
                        whyNoFormat(object->OutputTypes(), otherMode->OutputTypes(), goal, *pcm));
        }

        // A constant rate of 128000 bit/s is written as 16000. VBR writes 0, because its
        // `bytesPerSecond` carries the quality.
        header_ = wm::FieldWriter()
                      .Number(goal.vbr ? 0 : format->bytesPerSecond, 4)
                      .Bytes(buildMediaTypeBlock(*format))
                      .bytes;
        adopt(std::move(object), *format, input, describeAudioFormat(*format));
        // Has to follow `adopt`, which creates the session. The header leaves through the same
        // output buffer as the packets, so the size must cover the larger of the two.
        session_->outputBufferSize = std::max(session_->outputBufferSize, static_cast<int32_t>(header_.size()));
        return true;
    }

    std::vector<uint8_t> header_;  // Until it is delivered: the bytes a second, and the media-type block.
};

}  // namespace

RefPtr<Codec> createWMADecoder() {
    return makeRef<WMADecoder>();
}

RefPtr<Codec> createWMVDecoder() {
    return makeRef<WMVDecoder>();
}

RefPtr<Codec> createWMAEncoder() {
    return makeRef<WMAEncoder>();
}

}  // namespace dazud::codecs
