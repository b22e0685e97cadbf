/*
 * Estimates from the spectrum how much noise each band can hide. `WindowModel` takes the energy of
 * each partition, spreads it over its neighbours, limits the result against an earlier one and the
 * threshold in quiet, and shares it out to the bands. `ChannelMasking` runs these steps for one
 * channel and keeps the noise of earlier windows, so its blocks must come in order; the models
 * themselves are constant and can serve several channels.
 */
#include "core/aac/encoder/analysis/masking_model.h"

#include <utility>

#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {
namespace {

constexpr double kSignalToMask = 0.0012589;  // -29 dB

constexpr float kFastestRise = 2;
constexpr float kFastestFall = 0.01F;
// Digital silence takes a threshold down to 0, from where doubling alone would never bring it back.
constexpr float kLeastRisingNoise = 1;

// The lowest bands never get more noise than this, however loud they are.
constexpr float kMostBassNoise = 1e9F;
constexpr int kLongBassBands = 11;
constexpr int kShortBassBands = 2;

constexpr float kAttackNoiseFactor = 0.01F;
constexpr float kMostAttackNoise = 1e5F;

void LimitBassNoise(std::span<float> thresholds) {
    for (float& threshold : thresholds) threshold = std::min(threshold, kMostBassNoise);
}

}  // namespace

WindowModel::WindowModel(Partitions partitions, const BandTable& bands)
    : partitions_(std::move(partitions)), bandCount_(bands.Count()), spreading_(partitions_.barks, kSignalToMask) {
    for (int band = 0; band < bandCount_; ++band) {
        for (int partition = 0; partition < PartitionCount(); ++partition) {
            const int start = partitions_.offsets[partition];
            const int end = partitions_.offsets[partition + 1];
            const int lines = std::min<int>(end, bands.offsets[band + 1]) - std::max<int>(start, bands.offsets[band]);
            if (lines <= 0) continue;
            overlaps_.push_back({band, partition, static_cast<float>(lines) / static_cast<float>(end - start)});
        }
    }
}

PerPartition WindowModel::MaskedNoise(const float* lines) const {
    PerPartition energies;
    for (int p = 0; p < PartitionCount(); ++p) {
        energies[p] = primitives::Energy({lines + partitions_.offsets[p], lines + partitions_.offsets[p + 1]});
    }
    PerPartition noise{};
    spreading_.Spread(energies.data(), noise.data());
    return noise;
}

// After 100 the noise may lie between 1 and 200; after 0 it may still reach 2. The lower bound
// cannot pass the upper one, as `std::clamp` requires.
void WindowModel::LimitChange(const PerPartition& previous, PerPartition& noise) const {
    for (int p = 0; p < PartitionCount(); ++p) {
        const float most = kFastestRise * std::max(previous[p], kLeastRisingNoise);
        noise[p] = std::clamp(noise[p], kFastestFall * previous[p], most);
    }
}

void WindowModel::RaiseToQuiet(int count, PerPartition& noise) const {
    for (int p = 0; p < count; ++p) noise[p] = std::max(noise[p], partitions_.quiet[p]);
}

// Noise counts as spread evenly over a partition's lines, so a band takes the part that matches
// its share of them.
void WindowModel::SumIntoBands(const PerPartition& noise, float* thresholds) const {
    std::fill_n(thresholds, bandCount_, 0.0F);
    for (const auto& [band, partition, share] : overlaps_) thresholds[band] += share * noise[partition];
}

MaskingModel::MaskingModel(int rateIndex)
    : longWindow(LongPartitions(rateIndex), BandTablesOfRate(rateIndex).longWindow),
      shortWindow(ShortPartitions(rateIndex), BandTablesOfRate(rateIndex).shortWindow) {}

// Starts from the threshold in quiet; from zeros, the first long block could get no more than 2 in
// any partition.
ChannelMasking::ChannelMasking(const MaskingModel& model) : model_(&model) {
    model.longWindow.RaiseToQuiet(model.longWindow.PartitionCount(), previousLong_);
}

PerBand<float> ChannelMasking::ComputeLongThresholds(const Frame& spectrum, WindowSequence sequence) {
    const WindowModel& model = model_->longWindow;
    PerPartition noise = model.MaskedNoise(spectrum.data());
    // At a stop window the stored noise dates from before the short blocks, so it is no measure
    // for this one.
    if (sequence != WindowSequence::LongStop) model.LimitChange(previousLong_, noise);
    // Only the lower half of the partitions is held up to the threshold in quiet.
    model.RaiseToQuiet(model.PartitionCount() / 2, noise);
    // The limited noise is stored, so a long rise can at most double from block to block, unless
    // the quiet threshold lifts it.
    previousLong_ = noise;

    PerBand<float> thresholds{};
    model.SumIntoBands(noise, thresholds.data());
    LimitBassNoise(std::span(thresholds).first(kLongBassBands));
    return thresholds;
}

PerBand<float> ChannelMasking::ComputeShortThresholds(const Frame& spectrum, WindowSequence previousSequence,
                                                      int attackWindow) {
    const WindowModel& model = model_->shortWindow;
    PerBand<float> all{};
    for (int window = 0; window < kShortWindows; ++window) {
        PerPartition noise = model.MaskedNoise(&spectrum[window * kShortWindowLength]);
        // Unlike the long case, the next window is measured against this one's noise before
        // limiting, raised to quiet in all partitions.
        const PerPartition reference = std::exchange(previousShort_, noise);
        model.RaiseToQuiet(model.PartitionCount(), previousShort_);
        // In the first window after a start window the reference comes from an earlier run of
        // short blocks, so it does not apply.
        if (window > 0 || previousSequence != WindowSequence::LongStart) model.LimitChange(reference, noise);
        model.RaiseToQuiet(model.PartitionCount() / 2, noise);

        const std::span thresholds(&all[window * kMaxShortBands], model.BandCount());
        model.SumIntoBands(noise, thresholds.data());
        if (window == attackWindow) {
            // The attack's window gets a hundredth of its threshold, and at most 1e5: a threshold
            // of 2e7 would give 2e5 and is cut to 1e5.
            for (float& threshold : thresholds) threshold = std::min(threshold * kAttackNoiseFactor, kMostAttackNoise);
        }
        LimitBassNoise(thresholds.first(kShortBassBands));
    }
    return all;
}

}  // namespace qre::aac::encoder
