/*
 * Reads which channels predict a block's residual and with what weights, and later adds those
 * predictions back in place. Restoring has to wait until the lists and residuals of all channels
 * at a block position are at hand, because a channel may name a later one as its master. Stages
 * are undone from the end of the lists to their start, and within a stage a master is finished
 * before the channels that depend on it.
 */
#include "core/aac/als/channel_correlation.h"

#include <algorithm>

#include "core/aac/als/entropy.h"
#include "core/aac/als/tables.h"
#include "core/aac/als/wrapping.h"

namespace qre::aac::als {
namespace {

constexpr size_t kMaxCorrelations = 10;
constexpr int kTaps = 3;

bool ReadWeights(BitReader& bits, const ALSSpecificConfig& config, Correlation& correlation) {
    const bool hasTimeDifference = bits.ReadFlag();
    // The Rice codes give signed offsets around a middle table index, 14 for the tap i == 1 and 16
    // for the others. They can lead past either end of the table, hence the range test.
    for (int i = 0; i < (hasTimeDifference ? 2 * kTaps : kTaps); ++i) {
        const int64_t index = i == 1 ? DecodeAlsRice(bits, 2) + int64_t{14} : DecodeAlsRice(bits, 1) + int64_t{16};
        if (index < 0 || index >= std::ssize(kChannelWeights)) return false;
        correlation.weights[i] = kChannelWeights[index];
    }
    if (!hasTimeDifference) return true;

    const int sign = bits.ReadFlag() ? -1 : 1;
    const int width = config.samplingFrequency <= 48000 ? 5 : config.samplingFrequency <= 96000 ? 6 : 7;
    // The distance is at least 3, where the second taps lie at n + 2 to n + 4 and so stay clear of
    // the first, at n - 1 to n + 1. Five bits cover 3 to 34.
    correlation.timeDifference = sign * (static_cast<int>(bits.Read(width)) + kTaps);
    return true;
}

// Samples whose taps would leave the block are not predicted.
void AddPrediction(const Correlation& correlation, std::span<const int32_t> master, std::span<int32_t> residual) {
    const int shift = correlation.timeDifference;
    // A shift of -5 starts at n = 6, whose earliest tap is master[0]. Without a time difference
    // the last three weights are 0 and add nothing.
    for (int n = 1 + std::max(0, -shift); n < std::ssize(residual) - 1 - std::max(0, shift); ++n) {
        const int64_t sum = DotProduct(correlation.weights.data(), &master[n - 1], kTaps) +
                            DotProduct(&correlation.weights[kTaps], &master[n + shift - 1], kTaps);
        residual[n] = Add(residual[n], RoundedShift(sum, 7));
    }
}

// Applies each channel's correlation number `stage`, a master's before those of the channels that depend on it.
bool RevertStage(std::span<const CorrelatedBlock> channels, size_t stage) {
    std::vector<bool> done(channels.size());
    for (size_t left = channels.size(); left > 0;) {
        const size_t before = left;
        for (int channel = 0; channel < std::ssize(channels); ++channel) {
            if (done[channel]) continue;
            const auto& [correlations, residual] = channels[channel];
            if (stage < correlations.size() && correlations[stage].master != channel) {
                if (!done[correlations[stage].master]) continue;
                AddPrediction(correlations[stage], channels[correlations[stage].master].residual, residual);
            }
            done[channel] = true;
            --left;
        }
        // A pass that finishes no channel means the rest wait for each other. Without this test a
        // cycle would loop forever.
        if (left == before) return false;
    }
    return true;
}

}  // namespace

bool DecodeAlsChannelData(BitReader& bits, const ALSSpecificConfig& config, int channel,
                          std::vector<Correlation>& correlations) {
    correlations.clear();
    // The flag is read before the count is tested, so a list of ten entries is still followed by
    // one flag.
    while (!bits.ReadFlag() && correlations.size() < kMaxCorrelations) {
        Correlation& correlation = correlations.emplace_back();
        correlation.master = bits.Read(config.ChannelIndexBits());
        if (correlation.master >= config.channels) return false;
        if (correlation.master != channel && !ReadWeights(bits, config, correlation)) return false;
    }
    return true;
}

bool RevertAlsChannelCorrelation(std::span<const CorrelatedBlock> channels) {
    size_t stages = 0;
    for (const CorrelatedBlock& channel : channels) stages = std::max(stages, channel.correlations.size());
    while (stages > 0) {
        if (!RevertStage(channels, --stages)) return false;
    }
    return true;
}

}  // namespace qre::aac::als
