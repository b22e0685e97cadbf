/*
 * Plans a bit budget for each granule, fits the band thresholds to it and has the channels
 * quantised within it. The plan weighs the granule's perceptual entropy against the recent range
 * and against the bits carried over, then converts the target into entropy with a running estimate
 * of entropy per bit. What the quantiser really used flows back into carriedBits_ and
 * entropyPerBit_, so granules must come in stream order, with StartFrame before those of each
 * frame.
 */
#include "core/mpegaudio/encoder/layer3_rate_control.h"

#include <algorithm>
#include <cmath>

namespace qre::mpegaudio {
namespace {

using Limit = perceptual::Band::Limit;

// The largest value of the 12-bit length field in the side information.
constexpr int kLongestPart23 = 4095;
// At a variable rate the account is not reset by StartFrame, so long stretches of easy granules
// would overflow it without a cap.
constexpr int kMostCarriedBits = 1 << 30;
constexpr perceptual::DropRule kDropRule = {.tolerance = 1.1F, .leastEnergy = 1e-15F};

// The multiples of the mean that the easiest and the hardest granules aim at, and what a full reservoir adds to them.
struct Spending {
    float low;
    float high;
    float lowWhenFull;
    float highWhenFull;
};
constexpr Spending kLongSpending = {0.7F, 0.9F, 0.35F, 0.5F};
constexpr Spending kShortSpending = {0.8F, 0.95F, 0.2F, 0.55F};

float EntropyOf(std::span<const GranuleWork> channels) {
    float sum = 0;
    for (const GranuleWork& channel : channels) sum += perceptual::PerceptualEntropy(channel.bands);
    return sum;
}

float ShareOf(std::span<const GranuleWork> channels, size_t index) {
    const float total = EntropyOf(channels);
    // Entropies of 300 and 100 give the first channel 0.75. Without any entropy the channels share
    // equally.
    return total > 0 ? EntropyOf(channels.subspan(index, 1)) / total : 1 / static_cast<float>(channels.size());
}

// Frees short bands from their least ratio, the highest first, until keeping the others takes half the budget.
void FreeCostlyShortBands(std::span<GranuleWork> channels, float budget) {
    // In units of perceptual entropy, like the budget: a ratio of 0.01 over 8 lines costs 16. A
    // ratio of 1 or more costs nothing.
    const auto costOf = [](const perceptual::Band& band) {
        return band.ratio < 1 ? -std::log10(band.ratio) * static_cast<float>(band.width) : 0;
    };
    float cost = 0;
    for (const GranuleWork& channel : channels) {
        for (const perceptual::Band& band : channel.bands) cost += costOf(band);
    }
    // Both channels lose the same band at once, so they need equally many bands.
    for (size_t band = channels[0].bands.size(); band-- > 0 && cost > budget / 2;) {
        for (GranuleWork& channel : channels) {
            cost -= costOf(channel.bands[band]);
            channel.bands[band].limit = Limit::Free;
        }
    }
}

// Two channels have the same block type here.
void AllocateBandThresholds(std::span<GranuleWork> channels, float budget, uint64_t midSideBands) {
    std::array<perceptual::ChannelBands, 2> bands{};
    for (size_t i = 0; i < channels.size(); ++i) {
        GranuleWork& channel = channels[i];
        bands[i].bands = channel.bands;
        if (!channel.info.IsShort() || channel.attackWindow < 1) continue;
        // Short bands are interleaved by window, so with an attack in window 2 this frees bands 1,
        // 4, 7 and so on: the window just before the attack. An attack in window 0 has none before
        // it.
        for (size_t band = channel.attackWindow - 1; band < channel.bands.size(); band += kShortWindows) {
            channel.bands[band].limit = Limit::Free;
        }
    }
    // Ends after the highest set bit; a mask of 5 relaxes bands 0 and 2. A single channel must
    // come with a mask of 0, since channels[1] is read here.
    for (size_t band = 0; midSideBands >> band != 0; ++band) {
        if ((midSideBands >> band & 1) != 0) RelaxWeakerBand(channels[0].bands[band], channels[1].bands[band]);
    }
    if (channels[0].info.IsShort()) FreeCostlyShortBands(channels, budget);
    AdjustThresholds(std::span(bands).first(channels.size()), budget, kDropRule);
}

}  // namespace

// The entropy range is only a starting guess that TrackEntropy moves: 400 lines in two channels
// give 2204 to 2436.
Layer3RateControl::Layer3RateControl(const Layer3Setup& setup)
    : setup_(&setup),
      meanBits_(setup.GranuleBits(setup.header.bitRateIndex)),
      lowEntropy_(2.755F * static_cast<float>(setup.longLines * setup.BaseChannels())),
      highEntropy_(3.045F * static_cast<float>(setup.longLines * setup.BaseChannels())) {}

void Layer3RateControl::StartFrame(int mainDataBegin) {
    reservoirBits_ = 8 * mainDataBegin;
    // At a constant rate the reservoir is the truth. At a variable rate carriedBits_ runs on as an
    // account against the mean and may become negative.
    if (!setup_->variableBitrate) carriedBits_ = reservoirBits_;
}

void Layer3RateControl::EncodeGranule(std::span<GranuleWork> channels, bool midSide, uint64_t midSideBands) {
    const Budget budget = PlanGranule(channels);
    if (midSide) {
        AllocateBandThresholds(channels, budget.entropy, midSideBands);
    } else {
        // Both shares are taken before the loop, as allocation changes the thresholds from which
        // they are computed. With one channel both entries are 1.
        const std::array shares = {ShareOf(channels, 0), ShareOf(channels, channels.size() - 1)};
        for (size_t i = 0; i < channels.size(); ++i) {
            AllocateBandThresholds(channels.subspan(i, 1), budget.entropy * shares[i], 0);
        }
    }

    int usedBits = 0;
    int huffmanBits = 0;
    float codedEntropy = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        BitLimits limits = {budget.bits.floor - usedBits, budget.bits.ceiling - usedBits};
        if (i + 1 < channels.size()) {
            // The first of two channels gets its share but leaves the other its least bits. With a
            // ceiling of 2000, a share of 0.99 and a least of 59 for the second, 1980 is cut to
            // 1941. The second then gets whatever is left over.
            const double share = ShareOf(channels, i);
            const int wanted = std::max(static_cast<int>(limits.ceiling * share), LeastBits(channels[i]));
            limits = {static_cast<int>(limits.floor * share),
                      std::min(wanted, limits.ceiling - LeastBits(channels[1]))};
        }
        limits.ceiling = std::clamp(limits.ceiling, 0, kLongestPart23);
        limits.floor = std::min(limits.floor, limits.ceiling);
        codedEntropy += QuantizeChannel(*setup_, limits, channels[i]);
        usedBits += channels[i].info.part23Length;
        huffmanBits += channels[i].info.part23Length - channels[i].scaleFactorBits;
    }
    carriedBits_ = std::min(carriedBits_ + meanBits_ - usedBits, kMostCarriedBits);
    // Scale factor bits are left out, as they code no entropy themselves. Coding 900 with 1500
    // bits gives 0.6 and moves an estimate of 0.5 to 0.51.
    if (huffmanBits > 0) entropyPerBit_ = 0.1F * codedEntropy / static_cast<float>(huffmanBits) + 0.9F * entropyPerBit_;
}

Layer3RateControl::Budget Layer3RateControl::PlanGranule(std::span<const GranuleWork> channels) {
    const float entropy = EntropyOf(channels);
    const float span = highEntropy_ - lowEntropy_;
    // 0 at the low end of the range and 1 at the high end, without an upper limit. It is computed
    // before TrackEntropy, so that the granule is judged against its predecessors.
    const double difficulty = span > 0 ? std::max(0.0F, (entropy - lowEntropy_) / span) : 0;
    const bool anyShort = channels.front().info.IsShort() || channels.back().info.IsShort();
    if (!anyShort) TrackEntropy(entropy);

    const int capacity = 8 * setup_->LargestMainDataBegin();
    double fill = static_cast<double>(carriedBits_) / capacity;
    // The floor is what must be spent lest the reservoir overflow: with a mean of 1500, a capacity
    // of 4088 and 3000 carried, at least 412 and at most 4500.
    BitLimits bits = {meanBits_ - capacity + carriedBits_, meanBits_ + carriedBits_};
    if (setup_->variableBitrate) {
        bits = {reservoirBits_, std::min(bits.ceiling, setup_->GranuleBits(kHighestBitRateIndex))};
    } else {
        fill = std::min(fill, 1.0);
    }
    bits.floor = std::min(bits.floor, bits.ceiling);

    const Spending& spending = anyShort ? kShortSpending : kLongSpending;
    const double low = spending.low + spending.lowWhenFull * fill;
    const double high = spending.high + spending.highWhenFull * fill;
    // A long granule of difficulty 1 with a half-full reservoir aims at 0.875 + 0.275 x 0.8 =
    // 1.095 times the mean.
    const double wanted = (low + (high - low) * difficulty * 0.8) * meanBits_;
    // With nothing carried, even a hard granule is held to 0.7 of the mean, though never below the
    // floor.
    const int target = std::max(static_cast<int>(std::min(wanted, 0.7 * meanBits_ + carriedBits_)), bits.floor);
    return {bits, static_cast<float>(target) * entropyPerBit_};
}

void Layer3RateControl::TrackEntropy(float entropy) {
    const float aboveLow = entropy - lowEntropy_;
    const float aboveHigh = entropy - highEntropy_;
    const float leastSpan = entropy / 6;
    // A new peak moves the high end at once and the low end only partly: 3000 against 2000 to 2400
    // gives 2180 to 3000.
    if (aboveHigh > 0) {
        highEntropy_ = entropy;
        lowEntropy_ = std::min(lowEntropy_ + 0.3F * aboveHigh, highEntropy_ - leastSpan);
    } else if (aboveLow >= 0) {
        lowEntropy_ += 0.3F * aboveLow;
        highEntropy_ += 0.07F * aboveHigh;
        const float span = highEntropy_ - lowEntropy_;
        // Widens the range to a sixth of the entropy around it, keeping its relative place, so
        // that small changes do not swing the difficulty.
        if (span > 0 && span < leastSpan) {
            lowEntropy_ = entropy - (entropy - lowEntropy_) / span * leastSpan;
            highEntropy_ = lowEntropy_ + leastSpan;
        }
    } else {
        lowEntropy_ += 0.14F * aboveLow;
        highEntropy_ = std::max(highEntropy_ + 0.07F * aboveLow, lowEntropy_ + leastSpan);
    }
    lowEntropy_ = std::max(lowEntropy_, 0.0F);
}

// Used only to divide bits between two channels; when the ceiling is short, the first one can
// still get less than this.
int Layer3RateControl::LeastBits(const GranuleWork& channel) const {
    if (setup_->header.LowSamplingRate()) return channel.info.IsShort() ? 144 : 86;
    return channel.info.IsShort() ? 126 : 59;
}

}  // namespace qre::mpegaudio
