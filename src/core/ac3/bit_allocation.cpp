/*
 * Works out from exponents and allocation parameters how many bits each mantissa gets.
 * AllocateBits picks the channels whose results are out of date; for each, exponents become
 * powers, powers are summed by band and spread into a masking curve, and the height of a bin above
 * that curve picks its bap. The baps stay in the AudioBlock, so a block in which nothing changed
 * goes on using them.
 */
#include <algorithm>
#include <cstdlib>

#include "core/ac3/allocation_tables.h"
#include "core/ac3/audio_block.h"

namespace qre::ac3 {
namespace {

constexpr int kLastOpeningBand = 6;

int Psd(int exponent) {
    return 3072 - 128 * exponent;
}

// 7.2.2.3.
std::array<int, kBands> IntegrateBands(const Channel& channel, int firstBand, int endBand) {
    std::array<int, kBands> powers{};
    for (int band = firstBand; band < endBand; ++band) {
        // A channel may start or end inside a band, so both limits are clipped to it. The first
        // bin is read without a test, so no band in the range may be empty.
        int bin = std::max<int>(kBandStarts[band], channel.start);
        int sum = Psd(channel.exponents[bin]);
        for (++bin; bin < std::min<int>(kBandStarts[band + 1], channel.end); ++bin) {
            const int psd = Psd(channel.exponents[bin]);
            // Adds two logarithmic powers: the larger one, plus a correction looked up by half
            // their distance.
            sum = std::max(sum, psd) + kLogAddition[std::min(std::abs(sum - psd) >> 1, 255)];
        }
        powers[band] = sum;
    }
    return powers;
}

// 7.2.2.4: lowcomp. `rise` is the power of the next band less that of this one.
int CompensateLowBands(int compensation, int band, int rise) {
    if (band >= 22) return 0;
    if (band >= 20) return std::max(0, compensation - 128);
    // 256 is exactly two exponent steps of 128; only that rise sets the compensation anew, and
    // otherwise it holds or decays.
    if (rise == 256) return band <= kLastOpeningBand ? 384 : 320;
    return rise < 0 ? std::max(0, compensation - 64) : compensation;
}

void AllocateChannelBits(const Bsi& bsi, const AllocationParameters& parameters, Channel& channel) {
    const int firstBand = BandOf(channel.start);
    const int endBand = BandOf(channel.end - 1) + 1;
    const auto powers = IntegrateBands(channel, firstBand, endBand);
    const int snrOffset = 64 * (parameters.coarseSnrOffset - 15) + 4 * channel.fineSnrOffset;
    const int floor = kFloor[parameters.floorCode];

    bool opening = channel.start == 0;
    int fast = parameters.couplingFastLeak;
    int slow = parameters.couplingSlowLeak;
    int compensation = 0;
    for (int band = firstBand; band < endBand; ++band) {
        const int power = powers[band];
        const int rise = band + 1 < endBand ? powers[band + 1] - power : 0;
        compensation = CompensateLowBands(compensation, band, rise);
        const int newFast = power - kFastGain[channel.fastGainCode];
        const int newSlow = power - kSlowGain[parameters.slowGainCode];
        fast = opening ? newFast : std::max(fast - kFastDecay[parameters.fastDecayCode], newFast);
        slow = opening ? newSlow : std::max(slow - kSlowDecay[parameters.slowDecayCode], newSlow);
        const int excitation = opening ? fast - compensation : std::max(fast - compensation, slow);
        // While opening, both leaks restart from each band and the slow one is ignored. This ends
        // after band 6, or sooner at the first band from 2 on whose successor is not weaker.
        opening = opening && band < kLastOpeningBand && (band < 2 || rise < 0);

        int mask = excitation + (std::max(0, kKnee[parameters.kneeCode] - power) >> 2);
        mask = std::max<int>(mask, kHearingThreshold[band][bsi.fscod]) + channel.deltas[band - firstBand];
        // Rounds down to a multiple of 32 above the floor: with no SNR offset and a floor of 100,
        // a mask of 1000 becomes 896 + 100 = 996.
        mask = (std::max(0, mask - snrOffset - floor) & 0x1FE0) + floor;
        const int end = std::min<int>(kBandStarts[band + 1], channel.end);
        for (int bin = std::max<int>(kBandStarts[band], channel.start); bin < end; ++bin) {
            channel.baps[bin] = kPointers[std::clamp((Psd(channel.exponents[bin]) - mask) >> 5, 0, 63)];
        }
    }
}

}  // namespace

int BandOf(int bin) {
    return static_cast<int>(std::ranges::upper_bound(kBandStarts, bin) - kBandStarts) - 1;
}

void AllocateBits(const Bsi& bsi, AudioBlock& block) {
    const auto forEachChannel = [&](auto visit) {
        for (Channel& channel : std::span(block.channels).first(bsi.FullBandChannels())) visit(channel);
        if (block.couplingInUse) visit(block.coupling);
        if (bsi.lfeon) visit(block.lfe);
    };
    bool anyOffset = block.allocation.coarseSnrOffset != 0;
    forEachChannel([&](const Channel& channel) { anyOffset |= channel.fineSnrOffset != 0; });
    forEachChannel([&](Channel& channel) {
        // With every offset in use at zero, no mantissa has bits, whatever the masking curve would
        // give.
        if (!anyOffset) {
            channel.baps.fill(0);
        } else if (block.allocationChanged || channel.exponentStrategy != 0) {
            AllocateChannelBits(bsi, block.allocation, channel);
        }
    });
}

}  // namespace qre::ac3
