// Changes the sample rate of interleaved float audio by any ratio of two integer rates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "primitives/audio/polyphase.h"

namespace dazud::codecs {

/// Collects input until it has a block, so output comes in bursts. The first output sample is taken at the first input
/// sample: there is no delay.
class Resampler {
public:
    /// Use `createResampler`, which checks the arguments.
    Resampler(int inputRate, int outputRate, int channels);

    /// The input frames that give the first output.
    static size_t inputBlockFrames();

    /// The most frames that `process` can deliver when it is given `frames`.
    [[nodiscard]] size_t outputFramesFor(size_t frames) const;

    /// Takes all the input and returns the number of frames delivered. Without input it delivers what is still held
    /// and is then ready for a new stream.
    size_t process(const float* input, size_t frames, float* output);

private:
    float* channelInput(size_t channel);
    void reset();
    size_t resampleUpTo(size_t end, float* output);
    void dropConsumed();

    primitives::PolyphaseFilter filter_;
    double ratio_;
    size_t channels_;
    std::vector<float> inputStore_;  // one channel after another
    size_t filled_ = 0;              // samples held of each
    primitives::PolyphaseFilter::Position time_;
};

/// For positive rates and channels. Null when one block of work would need an unreasonable amount of memory.
std::unique_ptr<Resampler> createResampler(int inputRate, int outputRate, int channels);
/// How many times the rate of `channels` channels can be raised at most.
int64_t largestRateGrowth(int channels);

}  // namespace dazud::codecs
