/*
 * Measures the resampler on sines. Sines makes interleaved test signals, Resample pushes them
 * through in pieces and drains, and ErrorLevel compares the result with sines computed directly at
 * the output rate. Since that reference has no delay, a shift in time counts as an error just as
 * distortion or an alias does. Further tests compare piece sizes, reuse after a drain and the
 * plain CPU level, and try extreme ratios.
 */
#include "audio/convert/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace dazud::codecs {
namespace {

// Not a multiple of the piece sizes 4257, 1000 and 333, so those runs end with a short piece.
constexpr size_t kInputFrames = 15001;

// One frequency in each channel.
std::vector<float> Sines(const std::vector<double>& frequencies, int rate, size_t frames) {
    // A frequency of 0 gives a silent channel, which stands for a tone that must be removed.
    std::vector<float> samples;
    for (size_t n = 0; n < frames; ++n) {
        for (const double frequency : frequencies) {
            samples.push_back(
                static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate)));
        }
    }
    return samples;
}

std::vector<float> Resample(Resampler& resampler, const std::vector<float>& input, size_t channels, size_t piece) {
    std::vector<float> result;
    size_t at = 0;
    size_t frames = 0;
    do {  // ends with an empty piece
        // The last round passes 0 frames, which makes the resampler deliver its tail and leaves it
        // ready for a new signal. Empty input goes straight to that round.
        frames = std::min(piece, (input.size() - at) / channels);
        // The room asked for is an upper bound, so just the frames delivered are kept.
        std::vector<float> output(resampler.outputFramesFor(frames) * channels);
        const size_t delivered = resampler.process(input.data() + at, frames, output.data()) * channels;
        EXPECT_LE(delivered, output.size());
        result.insert(result.end(), output.data(), output.data() + delivered);
        at += frames * channels;
    } while (frames > 0);
    return result;
}

// In dB against a sine at full scale, away from the two ends, where the sines start and stop abruptly.
double ErrorLevel(const std::vector<float>& actual, const std::vector<float>& expected, size_t channel,
                  size_t channels) {
    const size_t frames = actual.size() / channels;
    double sum = 0;
    double count = 0;
    // A fortieth of the frames is left out at each end.
    for (size_t n = frames / 40; n < frames - frames / 40; ++n, ++count) {
        sum += std::pow(actual[n * channels + channel] - expected[n * channels + channel], 2);
    }
    // A sine at full scale has a mean square of 1/2, hence the factor 2: an error that is itself a
    // sine of amplitude 0.0001 gives -80 dB.
    return 10 * std::log10(2 * sum / count);
}

struct RateCase {
    int from;
    int to;
    // In Hz, a tone near the upper end of the band that must come through unchanged.
    double highestPassed;
};

class Resampling : public testing::TestWithParam<RateCase> {};

TEST_P(Resampling, KeepsSinesWithoutDelayAndRemovesWhatWouldAlias) {
    const auto [from, to, highestPassed] = GetParam();
    std::vector<double> given = {440, highestPassed};
    std::vector<double> expected = given;
    if (to < from) {
        // When the rate falls, these two tones lie above half the output rate, for 48000 to 44100
        // at 22094 and 23520 Hz against 22050. They would fold back into the band, so silence is
        // expected in their channels.
        given.insert(given.end(), {to * 0.501, from * 0.49});
        expected.insert(expected.end(), {0, 0});
    }
    const size_t channels = given.size();
    const auto resampler = createResampler(from, to, static_cast<int>(channels));
    const std::vector<float> output = Resample(*resampler, Sines(given, from, kInputFrames), channels, 4257);

    EXPECT_NEAR(static_cast<double>(output.size() / channels), static_cast<double>(kInputFrames) * to / from, 1);
    const std::vector<float> ideal = Sines(expected, to, output.size() / channels);
    for (size_t channel = 0; channel < channels; ++channel) {
        EXPECT_LT(ErrorLevel(output, ideal, channel, channels), -85) << given[channel] << " Hz";
    }
}

// 48001 shares no factor with 44100 or 22050, so those ratios cannot be reduced, while 48000 to
// 44100 is 160 to 147.
INSTANTIATE_TEST_SUITE_P(Rates, Resampling,
                         testing::Values(RateCase{44100, 48000, 20900}, RateCase{48000, 44100, 20900},
                                         RateCase{44100, 48001, 20900}, RateCase{48001, 22050, 10400},
                                         RateCase{8000, 48000, 3790}, RateCase{48000, 8000, 3400}));

TEST(Resampler, GivesTheSameInAnyPiecesAgainAfterADrainAndAtEveryCpuLevel) {
    const std::vector<float> input = Sines({1000, 15000}, 48000, kInputFrames);
    const auto resampler = createResampler(48000, 44100, 2);
    const std::vector<float> whole = Resample(*resampler, input, 2, kInputFrames);
    // After a drain nothing may be left over, so a second drain without input gives no frames.
    EXPECT_TRUE(Resample(*resampler, {}, 2, 1).empty());
    EXPECT_EQ(Resample(*resampler, input, 2, 333), whole);

    // It applies from here to the end of the test, so the reference has to be computed before it.
    // The other code path may round differently, so closeness is asked for and not equality.
    const primitives::ScopedCpuLevel plain(primitives::CpuLevel::Plain);
    EXPECT_LT(ErrorLevel(Resample(*createResampler(48000, 44100, 2), input, 2, 1000), whole, 1, 2), -120);
}

TEST(Resampler, CopesWithExtremeRatios) {
    // 96000 frames at 192000 are half a second, which is 10 frames at 20.
    EXPECT_EQ(Resample(*createResampler(192000, 20, 1), std::vector<float>(96000), 1, 4257).size(), 10U);
    EXPECT_EQ(createResampler(1, 48000, 2), nullptr);
}

}  // namespace
}  // namespace dazud::codecs
