/*
 * Reads the mantissas of one audio block and turns them into the coefficients of each channel.
 * DecodeMantissas follows the order of the stream: each full-band channel, the coupling channel
 * straight after the first one that is coupled, and the LFE last. One MantissaReader serves the
 * whole block, because grouped words and the dither state carry over between channels. Coupled
 * channels get their upper bins from the shared coupling channel, and stereo is rematrixed once
 * both channels are complete.
 */
#include "core/ac3/mantissas.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/ac3/coupling_weights.h"

namespace qre::ac3 {
namespace {

constexpr int kWordBits[16] = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
constexpr int kRematrixBandStarts[] = {13, 25, 37, 61, 253};

float NegativePowerOfTwo(int exponent) {
    // Writes the exponent field of a float directly: 0 gives 1.0 and 1 gives 0.5. It holds for
    // exponents up to 126.
    return std::bit_cast<float>((127 - exponent) << 23);
}

// By code word, the values of a symmetric quantiser, the last first. Unused words give zeros.
template <int kLevels, int kCount>
constexpr auto kGroups = [] {
    std::array<std::array<float, kCount>, 128> groups{};
    int words = 1;
    for (int i = 0; i < kCount; ++i) words *= kLevels;
    for (int word = 0; word < words; ++word) {
        for (int i = 0, rest = word; i < kCount; ++i, rest /= kLevels) {
            // With three levels, word 5 has the digits 2, 1, 0 from the lowest up, and gives 2/3,
            // 0, -2/3.
            groups[word][i] = static_cast<float>(2 * (rest % kLevels) + 1 - kLevels) / kLevels;
        }
    }
    return groups;
}();

// Groups run on from one channel of a block to the next.
class MantissaReader {
public:
    MantissaReader(const BitReader& bits, int16_t ditherState) : bits_(bits), ditherState_(ditherState) {}

    void ReadChannel(const Channel& channel, bool dither, Coefficients& out) {
        // Bins outside the channel's range must be zero, as nothing else clears them.
        out.fill(0);
        for (int bin = channel.start; bin < channel.end; ++bin) {
            out[bin] = ReadMantissa(channel.baps[bin], dither) * NegativePowerOfTwo(channel.exponents[bin]);
        }
    }

    // Gives the bins without bits new noise, or none.
    void Redither(const Channel& channel, bool dither, Coefficients& out) {
        for (int bin = channel.start; bin < channel.end; ++bin) {
            // Bins with bits keep the values already read, since those are in the stream only once
            // for all coupled channels.
            if (channel.baps[bin] == 0) out[bin] = dither ? Dither() * NegativePowerOfTwo(channel.exponents[bin]) : 0;
        }
    }

    const BitReader& Bits() const { return bits_; }
    int16_t DitherState() const { return ditherState_; }

private:
    float Dither() {
        constexpr int kMultiplier = 47989;
        // The multiplier is odd, so a state other than zero never becomes zero, while a zero state
        // would give silence for good. The sum of two steps is scaled to lie within about 0.707
        // either way.
        const auto first = static_cast<int16_t>(ditherState_ * kMultiplier);
        ditherState_ = static_cast<int16_t>(first * kMultiplier);
        return static_cast<float>(first + ditherState_) * (0.35355338F / 32768);
    }

    template <int kBap, int kLevels, int kCount>
    float ReadGrouped() {
        // Each bap keeps its own open group, so bins with other baps may come between its values.
        // Counting down returns the value sent first, which the table holds last.
        if (left_[kBap] == 0) {
            words_[kBap] = bits_.Read(kWordBits[kBap]);
            left_[kBap] = kCount;
        }
        return kGroups<kLevels, kCount>[words_[kBap]][--left_[kBap]];
    }

    float ReadMantissa(int bap, bool dither) {
        switch (bap) {
            case 0: return dither ? Dither() : 0;
            case 1: return ReadGrouped<1, 3, 3>();
            case 2: return ReadGrouped<2, 5, 3>();
            case 3: return kGroups<7, 1>[bits_.Read(kWordBits[3])][0];
            case 4: return ReadGrouped<4, 11, 2>();
            case 5: return kGroups<15, 1>[bits_.Read(kWordBits[5])][0];
            default:
                // A plain two's complement fraction: bap 6 has 5 bits, so its values run from -1
                // to 15/16.
                return static_cast<float>(bits_.ReadSigned(kWordBits[bap])) * NegativePowerOfTwo(kWordBits[bap] - 1);
        }
    }

    BitReader bits_;
    int16_t ditherState_;
    std::array<uint32_t, 5> words_{};  // by bap
    std::array<int, 5> left_{};
};

// The first row that fits the mode, acmod and channel wins.
float WeightOf(const Bsi& bsi, uint32_t mode, uint32_t channel) {
    for (const CouplingWeight& row : kCouplingWeights) {
        if (row.outputMode != mode || row.acmod != bsi.acmod || (row.channels >> channel & 1) == 0) continue;
        return bsi.surmixlev == 2 ? row.withoutSurround : row.weight;
    }
    return 0;
}

void DecoupleChannel(const Bsi& bsi, const AudioBlock& block, uint32_t outputMode, uint32_t channel,
                     const Coefficients& coupling, Coefficients& out) {
    for (int subBand = 0; subBand < block.CouplingSubBands(); ++subBand) {
        float coordinate = block.channels[channel].coordinates[subBand];
        if (const auto level = static_cast<float>(block.adjustmentLevels[subBand]); level != 0) {
            // Levels count twelfths of a doubling. Level 12 with acmod 7, target mode 1, output
            // mode 2 and surmixlev 0 gives 12 - round(8.05) = 4 steps, a factor of about 1.26.
            // Equal modes cancel out.
            const float steps = std::round(level * WeightOf(bsi, block.targetMode, channel)) -
                                std::round(level * WeightOf(bsi, outputMode, channel));
            coordinate = std::clamp(coordinate * std::exp2(steps / 12), -8.0F, 8.0F);
        }
        const int first = block.coupling.start + subBand * kSubBandBins;
        // This replaces what the channel had in these bins.
        for (int bin = first; bin < first + kSubBandBins; ++bin) out[bin] = coupling[bin] * coordinate;
    }
}

void Rematrix(const AudioBlock& block, Coefficients& left, Coefficients& right) {
    // Stops where either channel ends or coupling begins: the coupled bins are already filled in,
    // and must not be summed and subtracted. If coupling starts at bin 97, the band from 61 ends
    // at 96.
    const int end =
        std::min({block.channels[0].end, block.channels[1].end, block.couplingInUse ? block.coupling.start : kBins});
    for (int band = 0; band < block.rematrixBands; ++band) {
        if (!block.rematrixed[band]) continue;
        for (int bin = kRematrixBandStarts[band]; bin < std::min(kRematrixBandStarts[band + 1], end); ++bin) {
            const float sum = left[bin] + right[bin];
            right[bin] = left[bin] - right[bin];
            left[bin] = sum;
        }
    }
}

}  // namespace

void DecodeMantissas(const Bsi& bsi, const AudioBlock& block, uint32_t outputMode, BitReader& bits,
                     int16_t& ditherState, BlockCoefficients& out) {
    MantissaReader reader(bits, ditherState);
    Coefficients coupling;
    bool couplingRead = false;
    for (uint32_t index = 0; index < bsi.FullBandChannels(); ++index) {
        const Channel& channel = block.channels[index];
        reader.ReadChannel(channel, channel.dither, out[index]);
        if (!channel.coupled) continue;
        if (couplingRead) {
            // Only the noise is renewed, so that coupled channels do not share it, and each
            // follows its own dither flag.
            reader.Redither(block.coupling, channel.dither, coupling);
        } else {
            reader.ReadChannel(block.coupling, channel.dither, coupling);
        }
        couplingRead = true;
        DecoupleChannel(bsi, block, outputMode, index, coupling, out[index]);
    }
    if (bsi.lfeon) reader.ReadChannel(block.lfe, false, out[kLfeChannel]);
    if (bsi.acmod == kStereo) Rematrix(block, out[0], out[1]);
    // The reader worked on copies, so the position and the dither state are handed back for
    // whatever is decoded next.
    bits = reader.Bits();
    ditherState = reader.DitherState();
}

}  // namespace qre::ac3
