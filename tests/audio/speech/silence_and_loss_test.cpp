// What the G.711 codec does about silence and lost frames, judged by the properties of the sound.
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "audio/speech/concealment.h"
#include "audio/speech/fixed_point.h"
#include "audio/speech/g729/vad_dtx.h"
#include "support/compare.h"
#include "table_codec.h"

namespace dazud::codecs::speech {
namespace {

using Samples = std::vector<int16_t>;
using SampleSpan = std::span<const int16_t>;

// Three harmonics of a voice with that period.
Samples Vowel(int frames, int period, double amplitude = 4000) {
    Samples samples(frames * kFrameSamples);
    for (size_t n = 0; n < samples.size(); ++n) {
        // Reducing n first makes the periods identical to the last bit. There is no component at
        // the period's own frequency, so the pitch has to be found from the repetition. The peak
        // is below three times the amplitude.
        const double phase = 2 * std::numbers::pi * static_cast<double>(n % period) / period;
        samples[n] = roundToSample(amplitude * (std::sin(2 * phase) + std::sin(5 * phase) + std::sin(7 * phase)));
    }
    return samples;
}

// Gaussian noise through one pole: dull if that is positive, bright if negative.
Samples Noise(int frames, double rms, double pole) {
    std::mt19937 random(7);
    // The pole multiplies the variance by 1 / (1 - pole * pole). Scaling the innovation by the
    // inverse keeps the level at rms for every pole used here.
    std::normal_distribution<double> innovation(0, rms * std::sqrt(1 - pole * pole));
    Samples samples(frames * kFrameSamples);
    double value = 0;
    // The recursion goes on with the unrounded value; the sample gets a rounded copy.
    for (int16_t& sample : samples) sample = roundToSample(value = pole * value + innovation(random));
    return samples;
}

// The delay is in samples and moves the view later, to line decoded sound up with its source. The
// samples must reach that far, which is why callers leave out the last frame.
SampleSpan Frames(const Samples& samples, int first, int count, int delay = 0) {
    return std::span(samples).subspan(first * kFrameSamples + delay, count * kFrameSamples);
}

double Correlation(SampleSpan samples, int lag) {
    // Divides by the full length and not by the number of products, which is smaller by the lag.
    // At lag 0 this is the mean square.
    return std::inner_product(samples.begin() + lag, samples.end(), samples.begin(), 0.0) / std::ssize(samples);
}

double Decibels(SampleSpan samples) {
    // Relative to a mean square of 1 in sample units, not to full scale. It is meant for
    // differences between levels.
    return 10 * std::log10(Correlation(samples, 0));
}

std::vector<CodedFrame> Encode(const Samples& samples, bool vad) {
    TableCodec encoder(g711ALawFunctions, Direction::Encode);
    EXPECT_EQ(encoder.init(), SpeechStatus::Ok);
    encoder.options.modes.vad = vad ? 1 : 0;
    // Voice activity detection is switched on after init, through SetModes, whereas Decode sets
    // its post filter before init.
    EXPECT_EQ(encoder.table.SetModes(&encoder.options.modes, encoder.handle), SpeechStatus::Ok);
    return encoder.encode(samples);
}

Samples Decode(const std::vector<CodedFrame>& frames, bool postFilter = true) {
    TableCodec decoder(g711ALawFunctions, Direction::Decode);
    decoder.options.modes.postFilter = postFilter ? 1 : 0;
    EXPECT_EQ(decoder.init(), SpeechStatus::Ok);
    return decoder.decode(frames);
}

ptrdiff_t Count(const std::vector<CodedFrame>& frames, int first, int count, FrameType type) {
    return std::ranges::count(std::span(frames).subspan(first, count), type, &CodedFrame::type);
}

TEST(FixedPoint, OperatorsKeepTheirCorners) {
    EXPECT_EQ(absSat16(-32768), 32767);
    EXPECT_EQ(subSat32(INT32_MIN, 1), clampLow32(INT64_MIN));
    // 131072 is 2^17, and 14 places more give 2^31, one above the largest value.
    EXPECT_EQ(shiftLeft14Sat(131072), INT32_MAX);
    // The product is -3 * 2^57 and the result -3 * 2^28, so the scale is 2^-29.
    EXPECT_EQ(multDouble32(3 << 28, -(1 << 29)), -(3 << 28));
    EXPECT_EQ(normSigned16(-1), 15);
    EXPECT_EQ(norm32(1), 30);
    EXPECT_EQ(log2Fixed(3).exponent, 1);
    // log2 3 is 1.585, and 19167 / 32768 is 0.5849.
    EXPECT_EQ(log2Fixed(3).fraction, 19167);
    EXPECT_EQ(sqrtFixed(100), 10);
    // The true root is 9.95. The value pins the function's own way of rounding, on which exact
    // results depend.
    EXPECT_EQ(sqrtFixed(99), 8);
    int16_t seed = 11111;
    // Each draw replaces the seed, so a deviation in one draw carries into those that follow.
    for (int draw = 0; draw < 483; ++draw) randomNext(seed);
    EXPECT_EQ(seed, -26766);
}

TEST(Concealment, FindsThePitchOfLoudAndQuietVoices) {
    for (const int period : {61, 80, 97, 120}) {
        for (const double amplitude : {30.0, 10000.0}) {
            ConcealmentState::History history{};
            // Five frames are 400 samples, which must be enough to fill the history.
            std::copy_n(Vowel(5, period, amplitude).begin(), history.size(), history.begin());
            EXPECT_EQ(findConcealmentPitch(history), period) << amplitude;
        }
    }
    // In silence no lag is better than another, and 40 is the answer.
    EXPECT_EQ(findConcealmentPitch({}), 40);
}

TEST(Concealment, ContinuesTheVoiceThenFadesOutAndBackIn) {
    const Samples voice = Vowel(30, 73);
    std::vector<CodedFrame> frames = Encode(voice, false);
    // A single frame without data has to be concealed like a lost one. It is too short for a fade,
    // so the expected voice stays unchanged there.
    frames[6] = {FrameType::NoData};
    std::fill_n(frames.begin() + 15, 8, CodedFrame{FrameType::Lost});
    const Samples decoded = Decode(frames);

    // The fade runs from the start of the second lost frame to the end of the sixth.
    Samples expected = voice;
    // From n = 400 on the factor is held at 0, so of the seven frames five fade and the last two
    // are silent. At n = 200 the factor is a half.
    for (int n = 0; n < 7 * kFrameSamples; ++n) {
        int16_t& sample = expected[16 * kFrameSamples + n];
        sample = roundToSample(sample * std::max(0.0, 1 - n / 400.0));
    }
    // The first good frame after the loss is faded in, from 1/80 at its first sample to 1 at its
    // last.
    for (int n = 0; n < kFrameSamples; ++n) {
        int16_t& sample = expected[23 * kFrameSamples + n];
        sample = roundToSample(sample * (n + 1.0) / kFrameSamples);
    }
    // The voice peaks below 3 * 4000 = 12000. In the A-law segment from 8192 to 16383 the steps
    // are 512 wide, so rounding is off by 256 at most. A louder voice would need a larger bound.
    constexpr int kLargestALawError = 256;
    EXPECT_LE(test::MaxDifference(Frames(decoded, 0, 29, kConcealmentDelay), Frames(expected, 0, 29)),
              kLargestALawError);
    // The two frames after the fade must be exactly zero, which the tolerance above would not
    // show.
    EXPECT_EQ(Correlation(Frames(decoded, 21, 2, kConcealmentDelay), 0), 0);
}

TEST(SilenceSuppression, DigitalSilenceIsDescribedOnce) {
    const std::vector<CodedFrame> frames = Encode(Samples(200 * kFrameSamples), true);
    // With no speech before it, the very first frame already describes the silence. Nothing
    // changes afterwards, so the other 199 frames carry no data.
    EXPECT_EQ(frames[0].type, FrameType::SilenceDescription);
    EXPECT_EQ(unpackSid(frames[0].bytes.data()).energy, 0);
    EXPECT_EQ(Count(frames, 1, 199, FrameType::NoData), 199);
}

TEST(SilenceSuppression, SendsSpeechAndLeavesOutTheBackground) {
    Samples signal = Noise(700, 60, 0.5);
    const Samples voice = Vowel(50, 67);
    // Adds the voice in place to frames 400 to 449, with saturation.
    std::ranges::transform(voice, Frames(signal, 400, 50), &signal[400 * kFrameSamples], addSat16);
    const std::vector<CodedFrame> frames = Encode(signal, true);

    // The first 250 frames are left to the detector to adapt to the noise. A few false alarms are
    // tolerated.
    EXPECT_LE(Count(frames, 250, 150, FrameType::Speech), 8);
    // One frame more than the voice has, because the look-ahead delays the voice into the next
    // frame.
    EXPECT_EQ(Count(frames, 400, 51, FrameType::Speech), 51);
    // Counting resumes at 470, which leaves the detector 20 frames to return to silence.
    EXPECT_LE(Count(frames, 470, 230, FrameType::Speech), 12);
    EXPECT_GE(Count(frames, 470, 230, FrameType::NoData), 170);
    for (int i = 2; i < std::ssize(frames); ++i) {
        // A description directly after speech is exempt, as it opens a pause. A later one must
        // follow two frames without data.
        if (frames[i].type != FrameType::SilenceDescription || frames[i - 1].type == FrameType::Speech) continue;
        EXPECT_EQ(Count(frames, i - 2, 2, FrameType::NoData), 2) << "descriptions too close at frame " << i;
    }
    // Two delays add up here, the encoder's look-ahead and the decoder's concealment delay.
    EXPECT_GT(test::Snr(Frames(Decode(frames), 400, 50, kLookAhead + kConcealmentDelay), Frames(signal, 400, 50)), 35);
}

// The codebook is made for real backgrounds, which are flat or dull; it holds no bright spectrum.
TEST(ComfortNoise, HasTheLevelAndColourOfTheBackground) {
    for (const auto& [rms, pole] : {std::pair(40.0, 0.0), {300.0, 0.7}, {1500.0, 0.4}}) {
        const Samples background = Noise(700, rms, pole);
        const std::vector<CodedFrame> frames = Encode(background, true);
        // If much of the background were sent as speech, the checks below would measure coded
        // noise and not comfort noise.
        ASSERT_LE(Count(frames, 400, 300, FrameType::Speech), 15) << rms;
        for (const bool postFilter : {false, true}) {
            const Samples decoded = Decode(frames, postFilter);
            const SampleSpan noise = Frames(decoded, 400, 300);
            // The Recommendation's averaging factor takes 2 dB off the level, and its input filter a little more.
            EXPECT_NEAR(Decibels(noise), Decibels(background) - 2.5, 1.5) << rms;
            // For noise through one pole, the correlation at lag 1 over that at lag 0 is the pole
            // itself, so the ratio measures the colour.
            EXPECT_NEAR(Correlation(noise, 1) / Correlation(noise, 0), pole, 0.15) << rms;
        }
    }
}

TEST(ComfortNoise, JumpsToTheFirstLevelAndGlidesToLaterOnes) {
    const auto description = [](int energy) {
        CodedFrame frame{FrameType::SilenceDescription, test::Bytes(kSidBytes)};
        // The fields for the spectrum stay 0, so the two descriptions differ in energy alone.
        packSid({.energy = energy}, frame.bytes.data());
        return frame;
    };
    std::vector<CodedFrame> frames(100, {FrameType::NoData});
    frames[0] = description(15);
    // A frame lost during silence must not disturb the noise; it lies within the stretch that
    // gives the steady level.
    frames[20] = {FrameType::Lost};
    frames[40] = description(25);  // 20 dB more
    const Samples noise = Decode(frames, false);

    const double steady = Decibels(Frames(noise, 10, 30));
    // No glide from zero: the level is there right after the first description.
    EXPECT_NEAR(Decibels(Frames(noise, 1, 3)), steady, 2);
    // One frame after a step of 20 dB just a part of it has been made, about 6.5 dB; by frame 70
    // the glide is complete.
    EXPECT_NEAR(Decibels(Frames(noise, 40, 1, kConcealmentDelay)), steady + 6.5, 3);
    EXPECT_NEAR(Decibels(Frames(noise, 70, 30)), steady + 20, 1);
}

TEST(Sid, PacksItsFieldsMostSignificantFirst) {
    test::Bytes bytes(kSidBytes);
    packSid({.predictor = 1, .firstStage = 0b00110, .secondStage = 0b1001, .energy = 0b10011}, bytes.data());
    // The widths are 1, 5, 4 and 5 bits, with a 0 to fill the second byte. The second stage 1001
    // is split across the bytes, 10 and 01.
    EXPECT_EQ(bytes, (test::Bytes{0b1'00110'10, 0b01'10011'0}));
}

TEST(Sid, EnergyGoesToTheNearestLevel) {
    for (int index = 0; index < 32; ++index) {
        // A gain counts as an amplitude and an energy as a square, hence 20 here and 10 in the
        // power below. An offset of 0.7 dB is less than half of the 2 dB between neighbouring
        // levels.
        const double level = 20 * std::log10(sidGain(index) / 8.0);
        for (const double offset : {-0.7, 0.7}) {
            EXPECT_EQ(quantiseSidEnergy(std::pow(10, (level + offset) / 10)).index, index) << offset;
        }
    }
}

}  // namespace
}  // namespace dazud::codecs::speech
