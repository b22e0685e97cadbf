/*
 * Measures energy, low-band energy, zero crossings and spectrum of a frame and tells speech by
 * their distance from running means of the background. For the first 31 frames loudness alone
 * decides while learn() gathers sums; from the 32nd on, the boundaries give a raw decision,
 * smooth() steadies it and followBackground() adapts the means. The order in isSpeech() matters:
 * differences are taken before the means move, and the previous energy and decisions are replaced
 * last, because smooth() needs those of the frame before.
 */
#include "audio/speech/g729/voice_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dazud::codecs::speech {
namespace {

constexpr int kLearningFrames = 32;
constexpr int kBlockFrames = 8;
constexpr int kTrackingFrames = 128;

constexpr int kTenDecibels = 2048;
// With 2048 units to 10 dB, 2 dB is 409.6, rounded to 410; the levels below follow in the same
// way.
constexpr int kTwoDecibels = 410;
constexpr int kThreeDecibels = 614;
constexpr int kTwelveDecibels = 2458;
constexpr int kEnergyFloor = 3072;  // 15 dB
constexpr int kPerZeroCrossing = 410;
constexpr int kSmallDistortion = 83;
constexpr int kLongSilence = 10;
constexpr int kExtensionsBeforeRest = 5;

// B.3.1.3: the autocorrelation of the low-pass filter, in Q15.
constexpr Autocorrelation kLowBand = {7869, 7011, 4838, 2299, 321, -660, -782, -484, -164, 3, 39, 21, 4};

// B.3.4: how far a frame is from the background.
enum Difference { kEnergy, kLowEnergy, kCrossings, kDistortion, kDifferenceCount };
using Differences = std::array<int32_t, kDifferenceCount>;

// B.3.5: a frame is speech if ((xFactor x + constant) >> shift) + yFactor y has the sign `speechSide` in any row.
struct Boundary {
    Difference x;
    // The factors have 64 bits because 65536 times a difference of 32768 already exceeds int32_t;
    // the sums are then saturated to 32 bits.
    int64_t xFactor;
    int64_t constant;
    int shift;
    Difference y;
    int64_t yFactor;
    int64_t speechSide;
};
// Differences are background minus frame, so a louder frame gives a negative energy. A row whose
// yFactor is 0 tests one feature: 65534 x + 63082496 is negative from x = -963 down, which means a
// frame about 4.7 dB above the background.
constexpr Boundary kBoundaries[] = {
    {kCrossings, -29360, -467288064, 8, kDistortion, 65536, +1},
    {kCrossings, 38130, -318603264, 7, kDistortion, 65536, +1},
    {kCrossings, 40960, 268435456, 2, kEnergy, 65536, -1},
    {kCrossings, -32768, 322109440, 2, kEnergy, 65536, -1},
    {kEnergy, 65534, 63082496, 0, kEnergy, 0, -1},
    {kDistortion, -56320, 2558464, 0, kEnergy, 1024, -1},
    {kDistortion, 65534, -1932736, 0, kEnergy, 0, +1},
    {kCrossings, -40960, 375816192, 2, kEnergy, 65536, -1},
    {kCrossings, 47662, 258670592, 2, kEnergy, 65536, -1},
    {kEnergy, 65534, 71135232, 0, kEnergy, 0, -1},
    {kDistortion, -44800, 1625280, 0, kLowEnergy, 512, -1},
    {kEnergy, -60854, -15339008, 0, kLowEnergy, 65536, +1},
    {kEnergy, -46812, 28761088, 0, kLowEnergy, 65536, -1},
    {kEnergy, 49152, 60397568, 0, kLowEnergy, 32768, -1},
};

// B.3.7: the running means follow the background ever more slowly.
struct Weights {
    // With weights 24576 and 8192 the mean goes a quarter of the way to the frame: 4000 and 4400
    // give 3000 + 1100 = 4100.
    int32_t mean;  // Q15
    int32_t frame;

    [[nodiscard]] int32_t blend(int32_t meanValue, int32_t frameValue) const {
        return (mean * meanValue + frame * frameValue) >> 15;
    }
};
struct UpdateWeights {
    // The row holds from this update until the next row's begins, so the rows must be in ascending
    // order.
    int firstUpdate;
    Weights energy;
    Weights crossings;
    Weights lsf;
};
constexpr UpdateWeights kUpdateWeights[] = {
    {1, {24576, 8192}, {26214, 6554}, {19661, 13017}}, {20, {31130, 1638}, {30147, 2621}, {21299, 11469}},
    {30, {31785, 983}, {30802, 1966}, {22938, 9830}},  {40, {32440, 328}, {31457, 1311}, {24576, 8192}},
    {50, {32604, 164}, {32440, 328}, {24576, 8192}},   {60, {32604, 164}, {32702, 66}, {24576, 8192}},
};

// The division turns the windowed sum of squares into a mean: a sum of 24000 is a mean of 100,
// which gives 2048 * 2 = 4096, or 20 dB.
int32_t logEnergy(double energy) {
    constexpr double kLeast = 1e-3;  // rounding can make the low band's share of a silent frame negative
    return roundToSample(kTenDecibels * std::log10(std::max(energy, kLeast) / kAnalysisSamples));
}

// The sum of squared line differences, scaled down by 2^15. Ten lines that are each off by 500
// give 2500000 >> 15 = 76, just under kSmallDistortion.
int32_t spectralDistortion(const Lsf& a, const Lsf& b) {
    int64_t sum = 0;
    for (int i = 0; i < kLpOrder; ++i) sum += int64_t{a[i] - b[i]} * (a[i] - b[i]);
    return saturate16(sum >> 15);
}

bool crossesABoundary(const Differences& differences) {
    return std::ranges::any_of(kBoundaries, [&](const Boundary& row) {
        const int32_t x = addSat32(row.xFactor * differences[row.x], row.constant) >> row.shift;
        return row.speechSide * addSat32(x, row.yFactor * differences[row.y]) > 0;
    });
}

}  // namespace

VoiceFeatures measureVoiceFeatures(const Autocorrelation& r, const LpFilter& filter, std::span<const int16_t> signal) {
    double lowBand = kLowBand[0] * r[0];
    // An autocorrelation is symmetric, so each lag but 0 stands for two terms. The sum is the
    // energy the signal would have behind the low-pass filter, found without filtering it.
    for (size_t lag = 1; lag < r.size(); ++lag) lowBand += 2 * kLowBand[lag] * r[lag];
    int crossings = 0;
    // Only neighbours of opposite sign count; a zero between them hides the crossing, so 5, 0, -5
    // has none.
    for (size_t i = 1; i < signal.size(); ++i) crossings += signal[i - 1] * signal[i] < 0 ? 1 : 0;

    return {.energy = logEnergy(r[0]),
            .lowEnergy = logEnergy(lowBand / 32768),
            .crossings = saturate16(int64_t{crossings} * kPerZeroCrossing),
            .lsf = lspToLsf(filterToLsp(filter), 16384 / std::numbers::pi)};
}

bool VoiceDetector::isSpeech(const VoiceFeatures& frame, double secondReflection) {
    ++frameCount_;
    trackMinimum(frame.energy);

    bool speech = frame.energy >= kEnergyFloor;
    // Frame 32 meets both conditions: learn() turns the sums into means, and the boundary test
    // uses them at once.
    if (frameCount_ <= kLearningFrames) learn(frame, speech);
    if (frameCount_ >= kLearningFrames) {
        Differences differences{};
        differences[kEnergy] = background_.energy - frame.energy;
        differences[kLowEnergy] = background_.lowEnergy - frame.lowEnergy;
        differences[kCrossings] = background_.crossings - frame.crossings;
        differences[kDistortion] = spectralDistortion(frame.lsf, background_.lsf);
        // A frame below the energy floor is not speech to the boundaries, yet smooth() may still
        // extend earlier speech over it.
        speech = smooth(speech && crossesABoundary(differences), frame.energy, secondReflection);
        // The decision is not passed on: the means follow a frame that resembles the background
        // even if it was called speech.
        followBackground(frame, secondReflection, differences[kDistortion] < kSmallDistortion);
    }
    previousEnergy_ = frame.energy;
    pushNewest(previousDecisions_, speech);
    return speech;
}

void VoiceDetector::trackMinimum(int32_t energy) {
    // A block starts at frames 1, 9, 17 and so on. Seeding it with the frame's own energy keeps
    // the initial zero out of the minimum.
    if (frameCount_ % kBlockFrames == 1) pushNewest(blockMinima_, energy);
    blockMinima_.front() = std::min(blockMinima_.front(), energy);
}

// B.3.2: the background starts from the mean of the first frames that are loud enough to count.
void VoiceDetector::learn(const VoiceFeatures& frame, bool audible) {
    // The low band is not summed, since its mean is derived from that of the full energy below.
    if (audible) {
        ++learnedFrames_;
        background_.energy += frame.energy;
        background_.crossings += frame.crossings;
        for (int i = 0; i < kLpOrder; ++i) background_.lsf[i] += frame.lsf[i];
    }
    if (frameCount_ < kLearningFrames) return;

    // If no frame was audible the sums are 0, and dividing by 1 leaves them so.
    const int count = std::max(learnedFrames_, 1);
    const int32_t meanEnergy = background_.energy / count;
    // The background is taken to lie below the frames learnt from: a mean of 6000 gives an energy
    // of 3952 and a low-band energy of 3542.
    background_.energy = meanEnergy - kTenDecibels;
    background_.lowEnergy = meanEnergy - kTwelveDecibels;
    background_.crossings /= count;
    for (int32_t& line : background_.lsf) line /= count;
}

// B.3.6: the four stages of smoothing.
bool VoiceDetector::smooth(bool speech, int32_t energy, double secondReflection) {
    const int16_t rise = addSat16(energy, -previousEnergy_);
    // First stage: a frame that follows speech stays speech while it is more than 2 dB above the
    // background and above the floor.
    bool held = !speech && previousDecisions_[0] && energy > background_.energy + kTwoDecibels && energy > kEnergyFloor;

    // Second stage: two speech frames followed by one of about the same energy are extended. The
    // frame after the fifth extension, whatever it holds, only clears the count. Speech in between
    // does not clear it, so the five may be spread over several pauses.
    if (extensionCount_ == kExtensionsBeforeRest) {
        extensionCount_ = 0;
    } else if (!speech && !held && previousDecisions_[0] && previousDecisions_[1] && absSat16(rise) <= kThreeDecibels) {
        ++extensionCount_;
        held = true;
    }
    speech = speech || held;

    if (speech) {
        // Third stage: after more than 10 frames of silence, speech must begin with a rise of over
        // 3 dB. A frame without one is refused but still clears the count, so the next speech
        // frame passes this stage.
        speech = silenceCount_ <= kLongSilence || rise > kThreeDecibels;
        silenceCount_ = 0;
    } else {
        ++silenceCount_;
    }

    // Fourth stage: once the energy minima are in use, a frame within 3 dB of the background is
    // noise despite the boundaries, unless an earlier stage held it.
    const bool likeBackground = energy < background_.energy + kThreeDecibels && secondReflection < 0.6;
    return speech && (held || frameCount_ <= kTrackingFrames || !likeBackground);
}

// B.3.7
void VoiceDetector::followBackground(const VoiceFeatures& frame, double secondReflection, bool similarSpectrum) {
    if (frame.energy < background_.energy + kThreeDecibels && secondReflection < 0.75 && similarSpectrum) {
        ++updateCount_;
        const UpdateWeights* weights = kUpdateWeights;
        // The last row that has been reached wins: update 35 takes the row that starts at 30,
        // where the energy moves by 983 / 32768, or 3 %, of the distance.
        for (const UpdateWeights& row : kUpdateWeights) {
            if (updateCount_ >= row.firstUpdate) weights = &row;
        }
        background_.energy = weights->energy.blend(background_.energy, frame.energy);
        background_.lowEnergy = weights->energy.blend(background_.lowEnergy, frame.lowEnergy);
        background_.crossings = weights->crossings.blend(background_.crossings, frame.crossings);
        for (int i = 0; i < kLpOrder; ++i) background_.lsf[i] = weights->lsf.blend(background_.lsf[i], frame.lsf[i]);
    }

    // The 17th block begins at frame 129, so from here on every entry of blockMinima_ holds a
    // measured energy and none its initial zero.
    if (frameCount_ <= kTrackingFrames) return;
    const int32_t minimum = std::ranges::min(blockMinima_);
    // A mean that has drifted over 10 dB above the recent minimum, or fallen below it while the
    // spectrum fits, is set to the minimum. Clearing the count brings back the fast weights, so
    // the means settle again quickly.
    if (background_.energy > minimum + kTenDecibels || (background_.energy < minimum && similarSpectrum)) {
        background_.energy = minimum;
        updateCount_ = 0;
    }
}

}  // namespace dazud::codecs::speech
