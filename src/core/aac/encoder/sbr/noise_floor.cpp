/*
 * Decides for a noise band how strongly the patch is inverse filtered and how much noise is added,
 * by comparing the tonality of the input with that of the patch. The filtering mode is settled
 * first, because the noise estimate reads it. Both steps push values into smoothing histories, so
 * a repeated call for the same frame would change later results.
 */
#include "core/aac/encoder/sbr/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qre::aac::encoder {
namespace {

constexpr int kStrongestMode = 3;

// By the regions of the patched and of the input tonality.
using ModeTable = int[5][5];
// Rows follow the patch and columns the input: filtering grows with a tonal patch and fades with a
// tonal input.
constexpr ModeTable kSteadyModes = {
    {2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
constexpr ModeTable kTransientModes = {
    {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
// A frame gets one mode less for each of these levels that it stays below.
constexpr std::array kQuietLevels = {25.0, 30.0, 35.0, 40.0};

// Both sets of weights add up to 1, so a steady value passes unchanged once the zeros of the start
// have left the history.
constexpr std::array kTonalitySmoothing = {0.5F, 0.375F, 0.125F};
constexpr std::array kLevelSmoothing = {0.4F, 0.3414214F, 0.2F, 0.0585786F};

constexpr float kSilentTonality = 1.0F / 1024;
// Silence counts as this tonal, so that it gets little noise.
constexpr float kTonalityOfSilence = 101.593666F;
constexpr int kNoiseFloorOffset = 6;
constexpr int kLowestNoiseFloor = 30;

// Three for each doubling.
double Decibels(float value) {
    // The tiny addend keeps the logarithm of 0 finite, at about -179.
    return 3 * std::log2(value + 1e-18);
}

template <size_t kLength>
float Smooth(float value, const std::array<float, kLength>& weights, std::array<float, kLength>& recent) {
    std::shift_right(recent.begin(), recent.end(), 1);
    recent[0] = value;
    return std::inner_product(recent.begin(), recent.end(), weights.begin(), 0.0F);
}

struct BandTonality {
    float input;
    float patched;
};

// The mean over time, and over the band's subbands their mean or their `peak`.
BandTonality MeasureBand(std::span<const PerSubband> halfFrames, const SbrSetup& setup, int band, bool peak) {
    PerSubband means{};
    for (const PerSubband& tonality : halfFrames) {
        for (size_t k = 0; k < means.size(); ++k) means[k] += tonality[k] / static_cast<float>(halfFrames.size());
    }
    const auto measure = [&](const PerSubband& tonality) {
        const auto values = BandOf(tonality, setup.tables.noise, band);
        return peak ? std::ranges::max(values)
                    : std::reduce(values.begin(), values.end()) / static_cast<float>(values.size());
    };
    return {measure(means), measure(PatchedTonality(means, setup))};
}

}  // namespace

int NoiseBand::Classifier::Classify(float tonality) {
    const double level = Decibels(Smooth(tonality, kTonalitySmoothing, recent));
    std::array<float, 4> widened = borders;
    // Moves the borders of the current region outwards by 1. In region 2 of the input, 3 and 7
    // become 2 and 8, so a level of 7.5 stays and 8 moves up. The borders lie at least 3 apart, so
    // they remain sorted for the search.
    if (region < std::ssize(widened)) ++widened[region];
    if (region > 0) --widened[region - 1];
    region = static_cast<int>(std::ranges::upper_bound(widened, static_cast<float>(level)) - widened.begin());
    return region;
}

void NoiseBand::DetectSbrInverseFiltering(const SubbandHistory& history, const SbrSetup& setup, bool spills) {
    const auto [input, patched] = MeasureBand(std::span(history.tonality).first(2), setup, band_, false);
    const int patchedRegion = patched_.Classify(patched);
    const int inputRegion = input_.Classify(input);
    const ModeTable& modes = spills ? kTransientModes : kSteadyModes;
    const int mode = modes[patchedRegion][inputRegion];
    const double level = Decibels(history.frameEnergies[0]) / 2;
    // Counts the levels above the frame's own. At 32 two of them are, so mode 3 becomes 1; below
    // 25 the result is always 0.
    mode_ = std::max(0, mode - static_cast<int>(kQuietLevels.end() - std::ranges::upper_bound(kQuietLevels, level)));
}

int NoiseBand::EstimateSbrNoiseFloor(std::span<const PerSubband> halfFrames, const SbrSetup& setup, bool hasHarmonics) {
    auto [input, patched] = MeasureBand(halfFrames, setup, band_, hasHarmonics);
    if (input < kSilentTonality && patched < kSilentTonality) {
        input = kTonalityOfSilence;
        patched = kTonalityOfSilence;
    }
    input = std::max(1.0F, input);
    float level = 1 / input;
    // The strongest filtering may still leave the patch too tonal, so more noise hides it. Input 2
    // and patch 40 give a factor of 5, raising the level from 0.5 to 2.5.
    if (mode_ == kStrongestMode && !hasHarmonics) level *= std::max(1.0F, 0.25F * patched / input);

    // Limiting before smoothing keeps one extreme value from lingering in the history.
    level = Smooth(std::min(level, setup.noiseLevelLimit), kLevelSmoothing, levels_);
    // A higher result means less noise: level 1 gives 6 and level 0.25 gives 8. Adding 0.5 before
    // the cast rounds to the nearest step.
    return std::clamp(static_cast<int>(kNoiseFloorOffset + 0.5F - std::log2(level)), 0, kLowestNoiseFloor);
}

}  // namespace qre::aac::encoder
