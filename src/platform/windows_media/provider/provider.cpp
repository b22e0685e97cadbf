// The plug-in's entry point, and its one encoder: standard WMA at a constant bit rate.
#include <algorithm>
#include <cstring>

#include "platform/windows_media/provider/av_codec_object.h"

namespace platform::windows_media {
namespace {

// Kilobits per second, in the order in which the formats are listed. A rate that the encoder
// refuses for a given sample rate is left out of the list.
constexpr int kKilobitRates[] = {24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256, 320};

// Null if libavcodec cannot code that.
AvPointer<AVCodecContext> OpenEncoder(uint32_t sampleRate, uint16_t channels, int64_t bitRate) {
    auto context = CreateContext(avcodec_find_encoder(AV_CODEC_ID_WMAV2));
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_rate = static_cast<int>(sampleRate);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = bitRate;
    return avcodec_open2(context.get(), nullptr, nullptr) < 0 ? nullptr : std::move(context);
}

std::vector<CodecFormat> ConstantRateFormats(uint32_t sampleRate, uint16_t channels) {
    std::vector<CodecFormat> formats;
    for (const int kilobits : kKilobitRates) {
        // A trial encoder is opened for each rate, because the bit rate, block size and codec data
        // of the format are read from the opened context.
        const auto context = OpenEncoder(sampleRate, channels, kilobits * 1000);
        if (!context) continue;
        const std::string description = std::to_string(kilobits) + " kbps, " + std::to_string(sampleRate / 1000) +
                                        (channels == 1 ? " kHz, mono" : " kHz, stereo");
        // The text is ASCII, so its characters widen one by one. The codec data is copied, as the
        // trial context is released at the end of the pass.
        formats.push_back({u"Windows Media Audio",
                           {description.begin(), description.end()},
                           {FormatTag::Wma2,
                            channels,
                            sampleRate,
                            static_cast<uint32_t>(context->bit_rate / 8),
                            static_cast<uint16_t>(context->block_align),
                            16,
                            {context->extradata, context->extradata + context->extradata_size}}});
    }
    return formats;
}

// Codes 16-bit PCM in frames of a fixed size. SetOutputType has to come first, as the sizes and
// the coding read the context that it opens. Input collects in pending_ until a whole frame is
// there.
class Encoder final : public AvCodecObject {
public:
    explicit Encoder(std::vector<CodecFormat> formats) : formats_(std::move(formats)) {}

    std::vector<MediaType> OutputTypes() const override {
        std::vector<MediaType> types;
        for (const CodecFormat& entry : formats_) types.emplace_back(entry.format);
        return types;
    }

    void SetOutputType(const MediaType& type) override {
        const auto& format = std::get<AudioFormat>(type);
        // Turns bytes back into bits: 16000 bytes per second ask for a rate of 128000. The block
        // size and codec data of `type` are not read.
        context_ = OpenEncoder(format.sampleRate, format.channels, int64_t{8} * format.bytesPerSecond);
        if (!context_) throw Failure{Result::UnsupportedFormat};
    }

    size_t InputSize() const override {
        // One codec frame of interleaved input: 2048 samples in stereo take 2 * 2048 * 2 = 8192
        // bytes.
        return sizeof(int16_t) * context_->frame_size * context_->ch_layout.nb_channels;
    }
    size_t OutputSize() const override { return context_->block_align; }

    void ProcessInput(std::span<const uint8_t> bytes, std::optional<Ticks> time,
                      std::optional<Ticks> /*duration*/) override {
        if (!soundStart_) {
            // Times of later inputs are not read. A first input without a time starts at zero.
            soundStart_ = time.value_or(Ticks());
            // Decoders drop two frames and the overlap delays by one, so a silent frame has to go first.
            pending_.resize(InputSize());
        }
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        EncodeWholeFrames();
    }

    // A frame of silence behind the padded last one brings that one's overlap out.
    void Discontinuity() override {
        if (!soundStart_) return;
        // pending_ holds less than a frame here. With frames of 8192 bytes, 3000 bytes left over
        // grow to 16384, a padded frame and a silent one; with nothing left over, one silent frame
        // of 8192 bytes is enough.
        pending_.resize((pending_.empty() ? 1 : 2) * InputSize());
        EncodeWholeFrames();
    }

private:
    void EncodeWholeFrames() {
        size_t used = 0;
        for (; pending_.size() - used >= InputSize(); used += InputSize()) Encode(&pending_[used]);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    }

    void Encode(const uint8_t* pcm) {
        // Unreferencing also resets the fields, so format, size and layout are set again before
        // av_frame_get_buffer, which allocates by them.
        av_frame_unref(frame_.get());
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->nb_samples = context_->frame_size;
        if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_.get(), 0) < 0)
            throw std::bad_alloc();
        // Parts the interleaved samples into one plane per channel, scaled so that -32768 becomes
        // -1.0.
        for (int index = 0; index < frame_->nb_samples; ++index) {
            for (int channel = 0; channel < frame_->ch_layout.nb_channels; ++channel, pcm += sizeof(int16_t)) {
                int16_t value = 0;
                std::memcpy(&value, pcm, sizeof value);
                reinterpret_cast<float*>(frame_->extended_data[channel])[index] = static_cast<float>(value) / 32768;
            }
        }
        Check(avcodec_send_frame(context_.get(), frame_.get()));
        while (Check(avcodec_receive_packet(context_.get(), packet_.get())))
            QueueSound({packet_->data, packet_->data + packet_->size}, context_->frame_size);
    }

    std::vector<CodecFormat> formats_;
    std::vector<uint8_t> pending_;
};

class Provider final : public CodecProvider {
public:
    std::unique_ptr<CodecObject> CreateDecoder(const MediaType& input) const override { return CreateAvDecoder(input); }

    std::unique_ptr<CodecObject> CreateAudioEncoder(const AudioFormat& pcm, bool variableBitRate) const override {
        // Encode reads its input as int16_t.
        if (pcm.bitsPerSample != 16) throw Failure{Result::UnsupportedFormat};
        return std::make_unique<Encoder>(AudioFormats(pcm.sampleRate, pcm.channels, variableBitRate));
    }

    std::vector<CodecFormat> AudioFormats(uint32_t sampleRate, uint16_t channels, bool variableBitRate) const override {
        // A variable bit rate has no formats, so an encoder made for it offers no output type.
        return variableBitRate ? std::vector<CodecFormat>() : ConstantRateFormats(sampleRate, channels);
    }
};

}  // namespace
}  // namespace platform::windows_media

const platform::windows_media::CodecProvider* kestrune_codec_provider() {
    // Made on the first call and kept until the program ends, so the caller must not delete it.
    static const platform::windows_media::Provider provider;
    return &provider;
}
