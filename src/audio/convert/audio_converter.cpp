/*
 * Converts blocks of PCM through interleaved float buffers: decode to float, mix channels,
 * resample, encode. Opening validates both formats, creates a mixer and a resampler only where
 * channels or rates call for them, and sizes two equal buffers for the largest block. Each call
 * then passes the sound from stage to stage, swapping the buffers after each mixing or resampling.
 * Signed 32-bit sound that needs neither stage bypasses float. A successful open must come before
 * any conversion, and a call may take no more frames than the block size.
 */
#include "audio/convert/audio_converter.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "bitstream/byte_order.h"
#include "core/syntax/channel_layout.h"

namespace dazud::codecs {
namespace {

using primitives::SampleCoding;
using primitives::SampleFormat;

constexpr size_t kPlainBlockFrames = 128;
constexpr int32_t kMostChannels = std::numeric_limits<uint16_t>::max();

std::optional<SampleFormat> sampleFormatOf(const AudioStreamInfo& info) {
    // The lower bound on channels also guards the remainder and the division below against zero.
    if (info.streamType() != StreamType::LPCM || info.channels() < 1 || info.channels() > kMostChannels) return {};
    if (info.bytesPerFrame() % info.channels() != 0) return {};

    // The sample size comes from the frame size, not from the bits per sample: 6 bytes with 2
    // channels are 3 bytes a sample. A frame size of 0 gives 0 bytes and is refused.
    SampleFormat format{.bytes = info.bytesPerFrame() / info.channels(),
                        .bigEndian = (info.pcmFlags() & kPcmBigEndian) != 0};
    bool supported = format.bytes >= 1 && format.bytes <= 4;
    // Float wins if both flags are set, and replaces the range test by exactly 4 bytes. Unsigned
    // narrows the range to 1 to 3.
    if ((info.pcmFlags() & kPcmFloat) != 0) {
        format.coding = SampleCoding::Float;
        supported = format.bytes == 4;
    } else if ((info.pcmFlags() & kPcmUnsigned) != 0) {
        format.coding = SampleCoding::Unsigned;
        supported = supported && format.bytes < 4;
    }
    return supported ? std::optional(format) : std::nullopt;
}

// 0 when neither the stream's own layout nor a default one can be mixed.
uint32_t mixableLayoutOf(const AudioStreamInfo& info) {
    const auto layout = static_cast<uint32_t>(info.channelLayout());
    // A layout is believed only if it has one bit per channel. A mask of two speakers on a stream
    // of six channels is dropped for the default.
    const bool fits = std::popcount(layout) == info.channels() && info.channels() <= Mixer::kMaxChannels;
    return fits ? layout : qre::DefaultChannelLayout(info.channels());
}

// Why `sampleFormatOf` finds no format in `info`.
std::string pcmRefusal(const char* role, const AudioStreamInfo& info) {
    if (info.streamType() != StreamType::LPCM) return std::string("The ") + role + " is not PCM.";
    std::string text = std::string("The ") + role + " is PCM of " + std::to_string(info.channels()) +
                       " channel(s) and " + std::to_string(info.bytesPerFrame()) + " byte(s) a frame";
    if ((info.pcmFlags() & kPcmFloat) != 0) text += ", floating-point";
    if ((info.pcmFlags() & kPcmUnsigned) != 0) text += ", unsigned";
    return text + ", which is converted only with 1 to 4 bytes a sample (4 for floating point, 1 to 3 unsigned).";
}

// Loads and stores in the same byte order, so only a difference between the two sides matters.
// With `swapBytes` the bytes 01 02 03 04 come out as 04 03 02 01, without it unchanged.
void copyWords(const uint8_t* input, size_t count, bool swapBytes, uint8_t* output) {
    for (size_t at = 0; at < count * sizeof(uint32_t); at += sizeof(uint32_t)) {
        const auto word = qre::LoadLittleEndian<uint32_t>(input + at);
        qre::StoreLittleEndian(output + at, swapBytes ? qre::SwapBytes(word) : word);
    }
}

}  // namespace

void completeBytesPerFrame(AudioStreamInfo& info) {
    if (info.bytesPerFrame() != 0) return;
    // Computed in 64 bits so that neither the rounding nor the product overflows. Two channels of
    // 20 bits give 2 * (27 / 8) = 6 bytes. A result beyond 32 bits leaves the size at 0, which
    // `sampleFormatOf` then refuses.
    const int64_t bytes = info.channels() * ((int64_t{info.bitsPerSample()} + 7) / 8);
    if (std::in_range<int32_t>(bytes)) info.setBytesPerFrame(static_cast<int32_t>(bytes));
}

ErrorInfo AudioConverter::open(const AudioStreamInfo& input, const AudioStreamInfo& output) {
    *this = {};
    const auto inputFormat = sampleFormatOf(input);
    const auto outputFormat = sampleFormatOf(output);
    if (!inputFormat) return {CodecError::Unsupported, pcmRefusal("input", input)};
    if (!outputFormat) return {CodecError::Unsupported, pcmRefusal("output", output)};
    if (input.sampleRate() < 1 || output.sampleRate() < 1) {
        const bool inputLacks = input.sampleRate() < 1;
        return {CodecError::InvalidParameter,
                std::string("The ") + (inputLacks ? "input" : "output") + " sound is described with a sample rate of " +
                    std::to_string(inputLacks ? input.sampleRate() : output.sampleRate()) +
                    " Hz, which converts to none."};
    }
    input_ = {*inputFormat, static_cast<size_t>(input.channels())};
    output_ = {*outputFormat, static_cast<size_t>(output.channels())};

    // Comes before the buffers are sized, and leaves `mixer_` empty if the channels can pass as
    // they are.
    if (ErrorInfo error = openMixer(input, output); error.failed()) return error;
    if (input.sampleRate() != output.sampleRate()) {
        // The resampler gets the smaller channel count, matching the order of stages in `convert`:
        // from 6 to 2 channels, or from 2 to 6, it works on 2.
        resampler_ =
            createResampler(input.sampleRate(), output.sampleRate(), std::min(input.channels(), output.channels()));
        if (!resampler_) {
            const int channels = std::min(input.channels(), output.channels());
            return {CodecError::Unsupported,
                    "The sample rate cannot be raised from " + std::to_string(input.sampleRate()) + " Hz to " +
                        std::to_string(output.sampleRate()) + " Hz: with " + std::to_string(channels) +
                        (channels == 1 ? " channel" : " channels") + " it is raised at most " +
                        std::to_string(largestRateGrowth(channels)) + " times."};
        }
    }

    // Both buffers must hold the largest stage, since they trade places. From 6 to 2 channels at
    // one rate that is the decoded input, 6 * 128 = 768 samples; when the rate rises it can be the
    // resampled output.
    const size_t samples =
        std::max(input_.channels * blockSize(), output_.channels * std::max(blockSize(), outputFramesFor(blockSize())));
    current_.resize(samples);
    next_.resize(samples);
    return {};
}

size_t AudioConverter::blockSize() const {
    return resampler_ ? Resampler::inputBlockFrames() : kPlainBlockFrames;
}

size_t AudioConverter::outputFramesFor(size_t frames) const {
    return resampler_ ? resampler_->outputFramesFor(frames) : frames;
}

size_t AudioConverter::convert(const uint8_t* input, size_t frames, uint8_t* output) {
    if (onlyCopiesWideIntegers()) {
        copyWords(input, frames * input_.channels, input_.format.bigEndian != output_.format.bigEndian, output);
        return frames;
    }

    // Captures `frames` by reference, so a mix after resampling covers the new number of frames.
    const auto mix = [&] {
        mixer_->mix(frames, current_.data(), next_.data());
        current_.swap(next_);
    };
    const bool mixFirst = input_.channels > output_.channels;  // so that the resampler has fewer channels

    // `sampleFormatOf` admits 1 to 4 bytes, which keeps the index within 0 to 3. With no frames
    // this asks for zero samples, and the resampler below still gets its call to drain.
    kernels_->toFloat[input_.format.bytes - 1](input, input_.format, current_.data(), frames * input_.channels);
    if (mixer_ && mixFirst) mix();
    if (resampler_) {
        frames = resampler_->process(current_.data(), frames, next_.data());
        current_.swap(next_);
    }
    // At most one of the two mixes runs. With equal channel counts but different layouts it is
    // this one.
    if (mixer_ && !mixFirst) mix();
    kernels_->fromFloat[output_.format.bytes - 1](current_.data(), output, output_.format, frames * output_.channels);
    return frames;
}

ErrorInfo AudioConverter::openMixer(const AudioStreamInfo& input, const AudioStreamInfo& output) {
    const uint32_t from = mixableLayoutOf(input);
    const uint32_t to = mixableLayoutOf(output);
    // With equal counts, a missing layout on either side means that channels pass through in their
    // order. With unequal counts a missing layout goes on to `setup`, which refuses it.
    if (input.channels() == output.channels() && (from == to || from == 0 || to == 0)) return {};

    Mixer::Matrix matrix = Mixer::buildMatrix(from, to, {});
    // Keeps full-scale inputs from clipping. A front pair folded into a centre has gains of 0.707
    // each, which sum to 1.414 and are scaled to 0.5 each.
    Mixer::normalizeMatrix(matrix);
    if (mixer_.emplace().setup(from, to, matrix)) return {};
    return {CodecError::InvalidParameter, u"The channels cannot be mixed without a layout of at most nine speakers."};
}

// A float would lose the lowest 8 bits of such samples.
bool AudioConverter::onlyCopiesWideIntegers() const {
    const auto isWide = [](const Side& side) {
        return side.format.bytes == 4 && side.format.coding == SampleCoding::Signed;
    };
    // Byte order is not compared, because `copyWords` handles it. A mixer or resampler rules the
    // copy out, as both work on float.
    return isWide(input_) && isWide(output_) && !mixer_ && !resampler_;
}

}  // namespace dazud::codecs
