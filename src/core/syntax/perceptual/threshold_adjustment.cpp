/*
 * Raises the noise thresholds of one or two channels until their perceptual entropy comes down to
 * a target. AdjustThresholds first adds the same loudness of noise to each band that is not
 * frozen, recounting the Totals after each round, and then gives up weak bands if too much entropy
 * is left. A band's entropy is cached, so code that changes its energy or threshold must bring it
 * up to date.
 */
#include "core/syntax/perceptual/threshold_adjustment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace qre::perceptual {
namespace {

// Noise is added evenly in loudness, which is energy to the power of 1 / kLoudnessExponent.
constexpr double kLoudnessExponent = 4.35;
// Finite, so that sums and products with a band's width stay finite too.
constexpr float kLogOfZero = -1e8F;
constexpr int kMaxRounds = 3;
constexpr double kCloseEnough = 0.02;
constexpr int kDropLevels = 4;
constexpr float kDroppedNoiseRatio = 10;

using Channels = std::span<const ChannelBands>;

template <class Visit>
void ForEachBand(Channels channels, Visit visit) {
    // std::ref keeps for_each from copying the visitor for each channel.
    for (const ChannelBands& channel : channels) std::ranges::for_each(channel.bands, std::ref(visit));
}

float Log10(float value) {
    return value > 0 ? std::log10(value) : kLogOfZero;
}

void UpdateEntropy(Band& band) {
    // The logarithm of energy over threshold: energy 1000, threshold 10 and 8 lines give 2 * 8 =
    // 16.
    const float excess = band.logEnergy - Log10(band.threshold);
    band.entropy = excess > 0 ? excess * static_cast<float>(band.width) : kNoEntropy;
}

bool PassesLimit(const Band& band) {
    return band.limit == Band::Limit::Ratio && band.threshold > band.ratio * band.energy;
}

// A snapshot, to be rebuilt once bands change. With one threshold T for all adjustable bands,
// their entropy is logEnergy - lines * log10(T), which LoudnessFor solves for T to the power of 1
// / kLoudnessExponent. It needs `lines` above 0; 10 lines, a logEnergy of 100 and 56.5 wanted give
// 10.
struct Totals {
    double frozenEntropy = 0;
    // Over the other bands that are not masked:
    double entropy = 0;
    double lines = 0;
    double logEnergy = 0;

    explicit Totals(Channels channels) {
        ForEachBand(channels, [this](const Band& band) {
            if (band.entropy <= 0) return;
            if (band.limit == Band::Limit::Frozen) {
                frozenEntropy += band.entropy;
                return;
            }
            entropy += band.entropy;
            lines += band.width;
            logEnergy += static_cast<double>(band.width) * band.logEnergy;
        });
    }

    double Sum() const { return frozenEntropy + entropy; }

    // The one loudness of noise at which the adjustable bands would have `wanted` as their entropy.
    double LoudnessFor(double wanted) const { return std::pow(10, (logEnergy - wanted) / (kLoudnessExponent * lines)); }
};

void AddLoudness(Band& band, double loudness) {
    if (band.limit == Band::Limit::Frozen) return;
    // A threshold of 1 with a loudness of 1 added becomes 2 to the power of 4.35, about 20.4.
    const double raised = std::pow(std::pow(band.threshold, 1 / kLoudnessExponent) + loudness, kLoudnessExponent);
    band.threshold = static_cast<float>(std::min<double>(raised, std::numeric_limits<float>::max()));
    if (PassesLimit(band)) {
        band.threshold = band.ratio * band.energy;
        band.limit = Band::Limit::Frozen;
    }
    UpdateEntropy(band);
}

// Gives up the next band that is no louder than `level`, going down in frequency and, at each, back through the groups.
// Returns the entropy saved; 0 when `position` has passed the last band.
float DropNextBand(const ChannelBands& channel, double level, int& position) {
    const int count = static_cast<int>(channel.bands.size());
    const int bandsInGroup = count / channel.groups;
    for (; position < count; ++position) {
        // Six bands in two groups are visited as 5, 2, 4, 1, 3, 0.
        Band& band = channel.bands[count - 1 - position % channel.groups * bandsInGroup - position / channel.groups];
        if (band.energy > level || band.entropy <= 0) continue;
        band.threshold = kDroppedNoiseRatio * band.energy;
        band.limit = Band::Limit::Free;
        // `position` stays on this band; the next call passes over it, as it has no entropy left.
        return std::exchange(band.entropy, kNoEntropy);
    }
    return 0;
}

void DropBands(Channels channels, double excess, float leastEnergy) {
    float weakest = std::numeric_limits<float>::max();
    double sum = 0;
    int count = 0;
    ForEachBand(channels, [&](const Band& band) {
        weakest = std::min(weakest, band.energy);
        sum += band.energy;
        ++count;
    });
    if (count == 0) return;
    const double low = std::max(leastEnergy, weakest);
    const double high = std::max<double>(leastEnergy, sum / count);

    for (int step = 1; step <= kDropLevels; ++step) {
        // Equal ratios from `low` to `high`: 1 and 10000 give 10, 100, 1000 and 10000.
        const double level = low * std::pow(high / low, static_cast<double>(step) / kDropLevels);
        // Each level starts again from the top, as bands too loud for the last one may now go.
        // There is a place for two channels at most.
        std::array<int, 2> positions{};
        while (excess > 0) {
            float saved = 0;
            for (size_t i = 0; i < channels.size(); ++i) saved += DropNextBand(channels[i], level, positions[i]);
            // No channel has a band left at this level.
            if (saved == 0) break;
            excess -= saved;
        }
    }
}

}  // namespace

void Band::SetEnergy(float value) {
    energy = value;
    logEnergy = Log10(value);
    UpdateEntropy(*this);
}

float PerceptualEntropy(std::span<const Band> bands) {
    float sum = 0;
    for (const Band& band : bands) sum += std::max(0.0F, band.entropy);
    // Masked bands count as 0 and cannot pull the sum down.
    return sum;
}

void RelaxWeakerBand(Band& mid, Band& side) {
    Band& weaker = mid.energy < side.energy ? mid : side;
    const Band& stronger = mid.energy < side.energy ? side : mid;
    if (weaker.energy == 0 || weaker.energy == stronger.energy) return;
    // Allows the weaker band the noise that its ratio would give the stronger: energies 100 and 10
    // turn 0.05 into 0.5, a limit of 5 either way. From 1 on, noise may reach the band's own
    // energy, and the limit is lifted.
    weaker.ratio *= stronger.energy / weaker.energy;
    if (weaker.ratio >= 1) weaker.limit = Band::Limit::Free;
}

void AdjustThresholds(std::span<const ChannelBands> channels, float target, DropRule rule) {
    // Bands already past their limit keep their threshold, where AddLoudness would pull it back to
    // the limit.
    ForEachBand(channels, [](Band& band) {
        if (PassesLimit(band)) band.limit = Band::Limit::Frozen;
    });
    Totals totals(channels);
    if (totals.Sum() < target) return;

    for (int round = 0; round < kMaxRounds; ++round) {
        if (totals.lines == 0 || std::abs(target - totals.Sum()) <= kCloseEnough * target) break;
        // What is wanted less what there is, both as if the noise were equally loud in all
        // adjustable bands. That is an estimate, and bands that get masked or frozen on the way
        // shift it, hence the rounds.
        const double loudness = totals.LoudnessFor(target - totals.frozenEntropy) - totals.LoudnessFor(totals.entropy);
        ForEachBand(channels, [&](Band& band) { AddLoudness(band, std::max(0.0, loudness)); });
        totals = Totals(channels);
    }

    // With a target of 1000 and a tolerance of 1.1, a sum of 1200 leaves 100 to save.
    const double excess = totals.Sum() - rule.tolerance * target;
    if (excess > 0) DropBands(channels, excess, rule.leastEnergy);
}

}  // namespace qre::perceptual
