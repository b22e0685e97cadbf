#include "audio/wav/wav_muxer.h"

#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "audio/wav/riff.h"
#include "audio/wav/wav_info.h"
#include "core/syntax/channel_layout.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {
namespace {

constexpr int32_t kMostChannels = 64;

WavTag tagOf(const AudioStreamInfo& audio) {
    switch (audio.streamType()) {
        case StreamType::LPCM: return (audio.pcmFlags() & kPcmFloat) != 0 ? WavTag::Float : WavTag::Pcm;
        case StreamType::ALAW_PCM: return WavTag::ALaw;
        case StreamType::MULAW_PCM: return WavTag::MuLaw;
        case StreamType::G726_ADPCM:
            return audio.streamSubType() == StreamSubType::G726_MSB_First ? WavTag::G726 : WavTag::None;
        default: return WavTag::None;
    }
}

// The speakers, when the layout names one for each channel.
uint32_t channelMaskOf(const AudioStreamInfo& audio) {
    const auto mask = static_cast<uint32_t>(audio.channelLayout());
    return std::popcount(mask) == audio.channels() ? mask : 0;
}

// Microsoft's rules for WAVE_FORMAT_EXTENSIBLE: more than two channels, or speakers other than those that the count
// implies, or more than 16 bits, need it, so that the speakers and the sample format are not left to a guess. Mono
// and stereo 16-bit files keep the plain format that every reader knows.
bool needsExtensible(const WavFormat& format) {
    if (!format.isPcmFamily()) return false;
    const bool usualSpeakers =
        format.channelMask == 0 || format.channelMask == qre::DefaultChannelLayout(format.channels);
    return format.channels > 2 || format.bitsPerSample > 16 || !usualSpeakers;
}

// The bits that each sample takes in the data: more than it holds when the samples come in wider containers, as 24
// bits in 4 bytes do, and its own size otherwise. Such samples are written as the wider ones that they are read as:
// common readers take a container wider than its valid bits for packed samples, or refuse it.
int32_t containerBitsOf(const AudioStreamInfo& audio) {
    const int64_t frameBytes = audio.bytesPerFrame();
    const int64_t sampleBytes = frameBytes % audio.channels() == 0 ? frameBytes / audio.channels() : 0;
    const bool wider = audio.bitsPerSample() > 8 && sampleBytes * 8 > audio.bitsPerSample() && sampleBytes <= 4;
    return wider ? static_cast<int32_t>(sampleBytes * 8) : audio.bitsPerSample();
}

// Nothing when a value has no sense or does not fit its field.
std::optional<WavFormat> formatOf(const AudioStreamInfo& audio) {
    const bool coded = tagOf(audio) == WavTag::G726;
    if (audio.channels() < 1 || audio.channels() > kMostChannels) return {};
    const int32_t bits = coded ? audio.bitsPerSample() : containerBitsOf(audio);
    if (bits < 0 || bits > 32 || (!coded && (bits % 8 != 0 || audio.bitsPerSample() % 8 != 0))) return {};

    const int64_t blockAlign =
        coded && audio.bytesPerFrame() != 0 ? audio.bytesPerFrame() : (audio.channels() * bits + 7) / 8;
    const int64_t bytesPerSecond =
        coded && audio.bitrate() != 0 ? audio.bitrate() / 8 : blockAlign * audio.sampleRate();
    if (!std::in_range<uint16_t>(blockAlign) || !std::in_range<uint32_t>(bytesPerSecond)) return {};

    WavFormat format{.tag = tagOf(audio),
                     .channels = static_cast<uint16_t>(audio.channels()),
                     .sampleRate = static_cast<uint32_t>(audio.sampleRate()),
                     .averageBytesPerSecond = static_cast<uint32_t>(bytesPerSecond),
                     .blockAlign = static_cast<uint16_t>(blockAlign),
                     .bitsPerSample = static_cast<uint16_t>(bits),
                     .channelMask = channelMaskOf(audio)};
    format.extensible = needsExtensible(format);
    return format.isUsable() ? std::optional(format) : std::nullopt;
}

// Why `formatOf` gives nothing for `audio`, in words that name the field of the input that WAV cannot hold.
std::string whyNotWritable(const AudioStreamInfo& audio) {
    if (tagOf(audio) == WavTag::None) {
        if (audio.streamType() != StreamType::G726_ADPCM)
            return "WAV carries only LPCM, ALAW_PCM, MULAW_PCM and G726_ADPCM.";
        const bool lsbFirst = audio.streamSubType() == StreamSubType::G726_LSB_First;
        // The stream given is the output pin's: the subtype that it asks, or where it asks none, the input's.
        return std::string(
                   "G.726 is written into WAV only packed most significant bit first, as WAV files hold it; "
                   "the stream to be written ") +
               (lsbFirst ? "is packed least significant bit first (subtype G726_LSB_FIRST, which the output pin "
                           "asks, or takes from the input where it asks none)"
                         : "does not say how it is packed") +
               ". Ask for subtype G726_MSB_FIRST.";
    }
    const std::string channels = std::to_string(audio.channels());
    if (audio.channels() < 1 || audio.channels() > kMostChannels)
        return "WAV is written with 1 to " + std::to_string(kMostChannels) + " channels; the input has " + channels +
               ".";
    const std::string bits = std::to_string(audio.bitsPerSample());
    const bool floats = tagOf(audio) == WavTag::Float;
    if (tagOf(audio) != WavTag::G726 && (audio.bitsPerSample() > 32 || containerBitsOf(audio) > 32)) {
        return "WAV is written with samples of at most 32 bits; the input's are " + bits + "-bit" +
               (floats ? " floating point" : "") + ". Ask for 32-bit floating point or 16-bit PCM.";
    }
    if (audio.bitsPerSample() < 0 || audio.bitsPerSample() > 32 ||
        (tagOf(audio) != WavTag::G726 && (audio.bitsPerSample() % 8 != 0 || containerBitsOf(audio) % 8 != 0))) {
        return "WAV is written with samples of 8, 16, 24 or 32 bits; the input's are " + bits + "-bit.";
    }
    return "The input's sample rate of " + std::to_string(audio.sampleRate()) + " Hz with " + channels +
           " channels does not fit the fields of a WAV header.";
}

}  // namespace

bool WavMuxer::open(Stream* output, MuxerParams* /*params*/, Metadata* metadata) {
    clearError();
    const auto* audio = dynamic_cast<AudioStreamInfo*>(inputs()->at(0));
    if (!output || !audio || inputs()->size() > 1) return fail(CodecError::InvalidParameter);
    if (tagOf(*audio) == WavTag::None) return fail(CodecError::Unsupported, whyNotWritable(*audio));
    const std::optional<WavFormat> format = formatOf(*audio);
    if (!format) return fail(CodecError::InvalidParameter, whyNotWritable(*audio));
    if (isOpen() || !output->canWrite()) return fail(CodecError::InvalidParameter);
    if (output->position() > 0 && !output->seek(0)) return fail(CodecError::InvalidParameter);

    header_ = {.format = *format};
    if (metadata) header_.info = metadataToInfo(*metadata);
    header_.dataOffset = std::ssize(header_.serialize(false));
    started_ = false;
    stream_ = output;
    return true;
}

bool WavMuxer::close() {
    clearError();
    const ErrorInfo outcome = isOpen() ? finish() : ErrorInfo();
    stream_.reset();
    return !outcome.failed() || fail(outcome);
}

bool WavMuxer::push(MediaSample* sample, int32_t /*inputIndex*/) {
    clearError();
    if (!sample || !sample->buffer()) return fail(CodecError::InvalidParameter);
    const std::span<const uint8_t> bytes = sample->bytes();
    if (!isOpen() || bytes.empty()) return fail(CodecError::Failed);

    const int64_t dataSize = header_.dataSize + std::ssize(bytes);
    if (!std::in_range<uint32_t>(header_.dataOffset + riff::padded(dataSize) - riff::kChunkHeaderBytes)) {
        return fail(CodecError::Failed, u"A WAVE file cannot hold more than 4 GiB.");
    }
    started_ = started_ || writeFully(*stream_, header_.serialize(false));
    if (!started_ || !writeFully(*stream_, bytes)) {
        const ErrorInfo error = errorFromStream(CodecError::Failed, stream_.get());
        return error.is(CodecError::Failed) ? fail(CodecError::Failed, u"The output could not be written.")
                                            : fail(error);
    }
    header_.dataSize = static_cast<uint32_t>(dataSize);
    return true;
}

// A failure is the stream's own, such as the system's "No space left on device" with the file's name.
ErrorInfo WavMuxer::finish() {
    constexpr uint8_t kPadding[] = {0};
    const auto failed = [&](CodecError fallback) { return errorFromStream(fallback, stream_.get()); };
    if (header_.dataSize % 2 != 0 && !writeFully(*stream_, kPadding)) return failed(CodecError::StreamWrite);
    if (!stream_->flush()) return failed(CodecError::StreamWrite);
    if ((started_ || stream_->position() > 0) && !stream_->seek(0)) return failed(CodecError::StreamSeek);
    if (!writeFully(*stream_, header_.serialize(true)) || !stream_->flush()) return failed(CodecError::StreamWrite);
    return {};
}

RefPtr<Muxer> createWavMuxer() {
    return makeRef<WavMuxer>();
}

}  // namespace dazud::codecs
