/*
 * Interleaved input is split into one buffer per channel, and each time the buffers are full the
 * filter turns a block into interleaved output. The filter needs kHistory samples on either side
 * of a position, so the newest samples wait for the next block and the used ones are shifted out.
 * A call without frames puts silence behind the input, delivers the rest and starts afresh. All
 * channels share one fill level and one position.
 */
#include "audio/convert/resampler.h"

#include <algorithm>

namespace dazud::codecs {
namespace {

constexpr int kFilterLength = 512;
constexpr double kRollOff = 0.95;
constexpr double kKaiserAlpha = 9.0;

constexpr size_t kHistory = kFilterLength / 2 + 1;  // what the filter needs on either side of a position
constexpr size_t kBufferFrames = 2 * kHistory + 4000;
constexpr size_t kChannelStride = kBufferFrames + kHistory;  // with room for the silence behind a stream

constexpr double kMostBlockSamples = 1 << 24;

}  // namespace

Resampler::Resampler(int inputRate, int outputRate, int channels)
    : filter_({.inputRate = inputRate,
               .outputRate = outputRate,
               .length = kFilterLength,
               .rollOff = kRollOff,
               .kaiserAlpha = kKaiserAlpha}),
      ratio_(static_cast<double>(outputRate) / inputRate),
      channels_(channels),
      inputStore_(channels_ * kChannelStride) {
    reset();
}

size_t Resampler::inputBlockFrames() {
    // The buffer starts with kHistory samples of silence, so 4514 - 257 = 4257 frames of a new
    // stream fill it.
    return kBufferFrames - kHistory;
}

size_t Resampler::outputFramesFor(size_t frames) const {
    // Allows for a block held from earlier calls besides the new frames, so outputFramesFor(0)
    // covers the tail too.
    return static_cast<size_t>(static_cast<double>(inputBlockFrames() + frames) * ratio_ + 2);
}

size_t Resampler::process(const float* input, size_t frames, float* output) {
    if (frames == 0) {
        for (size_t channel = 0; channel < channels_; ++channel)
            std::fill_n(channelInput(channel) + filled_, kHistory, 0.0F);
        const size_t tail = resampleUpTo(filled_, output);
        reset();
        return tail;
    }

    size_t delivered = 0;
    while (frames > 0) {
        const size_t taken = std::min(frames, kBufferFrames - filled_);
        for (size_t channel = 0; channel < channels_; ++channel) {
            float* samples = channelInput(channel) + filled_;
            for (size_t i = 0; i < taken; ++i) samples[i] = input[i * channels_ + channel];
        }
        input += taken * channels_;
        frames -= taken;
        filled_ += taken;
        if (filled_ == kBufferFrames) {
            delivered += resampleUpTo(filled_ - kHistory, output + delivered * channels_);
            dropConsumed();
        }
    }
    return delivered;
}

float* Resampler::channelInput(size_t channel) {
    return &inputStore_[channel * kChannelStride];
}

void Resampler::reset() {
    for (size_t channel = 0; channel < channels_; ++channel) std::fill_n(channelInput(channel), kHistory, 0.0F);
    filled_ = kHistory;
    time_ = {.index = kHistory};
}

size_t Resampler::resampleUpTo(size_t end, float* output) {
    const auto start = time_;
    size_t count = 0;
    for (size_t channel = 0; channel < channels_; ++channel) {
        // Resample moves time_ on, so each channel must start from the same position; the last one
        // leaves it where the next block begins.
        time_ = start;
        count = filter_.Resample(channelInput(channel), static_cast<int64_t>(end), time_, output + channel,
                                 static_cast<ptrdiff_t>(channels_));
    }
    return count;
}

void Resampler::dropConsumed() {
    // At a very low output rate the next position can lie beyond all that is held.
    const size_t shift = std::min(time_.index - kHistory, filled_);
    for (size_t channel = 0; channel < channels_; ++channel) {
        std::shift_left(channelInput(channel), channelInput(channel) + filled_, static_cast<ptrdiff_t>(shift));
    }
    filled_ -= shift;
    time_.index -= static_cast<int64_t>(shift);
}

std::unique_ptr<Resampler> createResampler(int inputRate, int outputRate, int channels) {
    const double growth = std::max(1.0, static_cast<double>(outputRate) / inputRate);
    // Stereo may grow 929-fold, as 9028 * 929 * 2 = 16774024 is just below 2^24 = 16777216.
    // Lowering the rate counts as growth 1, because the input takes its room all the same.
    if (2 * kBufferFrames * growth * channels > kMostBlockSamples) return nullptr;
    return std::make_unique<Resampler>(inputRate, outputRate, channels);
}

int64_t largestRateGrowth(int channels) {
    return static_cast<int64_t>(kMostBlockSamples / (2.0 * kBufferFrames * std::max(channels, 1)));
}

}  // namespace dazud::codecs
