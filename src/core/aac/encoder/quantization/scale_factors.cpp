/*
 * Turns masking thresholds into a gain for each band. EstimateScaleFactors treats each band by
 * itself, LimitScaleFactorRange draws the gains together until their differences can be coded, and
 * RefineScaleFactors lowers some along a trellis that weighs scale factor bits and noise against
 * the price of finer lines. They work in place on the same list of bands and in that order: the
 * trellis uses gain differences as indices, so it needs the limited range.
 */
#include "core/aac/encoder/quantization/scale_factors.h"

#include "core/aac/encoder/signed_codebooks.h"

namespace qre::aac::encoder {
namespace {

using primitives::BandNoise;
using primitives::GainBounds;

// Keeps a gain plus kUnityScaleFactor between 0 and 255.
constexpr GainBounds kGainRange = {-kUnityScaleFactor, 255 - kUnityScaleFactor};
constexpr int kCoarserTrials = 4;

void EstimateScaleFactor(const perceptual::Band& masking, BandGain& band) {
    band.bounds = CalcGainBounds(std::ranges::max(band.powers));
    band.gain = kGainRange.lowest;
    band.coded = false;
    // A band whose energy lies below its threshold stays uncoded, with the lowest gain as a
    // placeholder.
    if (masking.threshold <= 0 || masking.energy < masking.threshold) return;

    const int estimate = primitives::EstimateGain({band.lines, band.powers.size()}, masking.threshold, band.bounds);
    float leastError = 0;
    // A coarser gain sometimes happens to fit the lines better, and then it saves bits as well. An
    // estimate of 30 tries up to 34, or up to the band's upper bound if that is lower.
    for (int gain = estimate; gain <= std::min(estimate + kCoarserTrials, band.bounds.highest); ++gain) {
        const BandNoise noise = band.NoiseAt(gain);
        if (gain > estimate && noise.error >= leastError) continue;
        leastError = noise.error;
        band.gain = gain;
        // False if all lines quantise to zero even at the chosen gain.
        band.coded = noise.largest > 0;
    }
}

// A trellis over the coded bands, whose state is the number of steps by which a band's gain is lowered.
class RefinementTrellis {
public:
    RefinementTrellis(int lowestGain, float bitsPerLineAndStep, float budget)
        : lowestGain_(lowestGain), bitsPerLineAndStep_(bitsPerLineAndStep), budget_(budget) {}

    // `bandsLeft` is the number of bands that the rest of the budget is spread over.
    void AddBand(BandGain& band, int bandsLeft) {
        Stage& stage = stages_[count_];
        stage.band = &band;
        // State 0 keeps the gain. A gain of 12 with a band bound of 5 and a lowestGain of 7 gives
        // six states, for 12 down to 7. The count fits the arrays only if the gains were limited
        // before.
        stage.states = band.gain - std::max(band.bounds.lowest, lowestGain_) + 1;

        // Taken once, so that all states of the band get the same allowance although Connect draws
        // budget_ down between them.
        const float allowance = budget_ / static_cast<float>(bandsLeft);
        PerState<float> costs{};
        for (int state = 0; state < stage.states; ++state) {
            costs[state] = static_cast<float>(state * std::ssize(band.powers)) * bitsPerLineAndStep_;
            if (count_ > 0) costs[state] += Connect(stage, state, allowance);
        }
        // Costs, errors and count change only after the loop, because Connect still reads those of
        // the band before.
        costs_ = costs;
        errors_.fill(kUnmeasured);
        ++count_;
    }

    void LowerGains() {
        int state = 0;
        for (int deeper = 1; deeper < stages_[count_ - 1].states; ++deeper) {
            // Goes deeper only where that is both cheaper and less noisy. At least one band must
            // have been added.
            if (costs_[deeper] < costs_[state] && Error(deeper) < Error(state)) state = deeper;
        }
        for (int index = count_ - 1; index >= 0; --index) {
            stages_[index].band->gain -= state;
            // Each state names its best predecessor, so the gains are settled from the last band
            // to the first.
            if (index > 0) state = stages_[index].predecessors[state];
        }
    }

private:
    static constexpr float kUnmeasured = -1;

    template <class Value>
    using PerState = std::array<Value, kMaxScaleFactorDifference + 1>;

    struct Stage {
        BandGain* band;
        int states;
        PerState<uint8_t> predecessors;
    };

    // Of the last band added.
    float Error(int state) {
        const BandGain& band = *stages_[count_ - 1].band;
        // Measured on first use and kept until the next band. The marker is negative, which a
        // noise energy cannot be.
        if (errors_[state] == kUnmeasured) errors_[state] = band.NoiseAt(band.gain - state).error;
        return errors_[state];
    }

    // Takes the least noisy of the predecessors that cost at most `allowance` more than the cheapest; returns its cost.
    float Connect(Stage& stage, int state, float allowance) {
        const Stage& before = stages_[count_ - 1];
        const int difference = stage.band->gain - state - before.band->gain;
        // Each step down in the predecessor raises the difference by one, so `from` indexes the
        // words directly. With a gain of 20, state 2 and 15 before, the difference is 3 for `from`
        // 0 and 7 for `from` 4.
        const CodeWord* words = &words_[difference + kMaxScaleFactorDifference];
        PerState<float> costs{};
        for (int from = 0; from < before.states; ++from)
            costs[from] = costs_[from] + static_cast<float>(words[from].length);

        int choice = static_cast<int>(std::min_element(costs.begin(), costs.begin() + before.states) - costs.begin());
        const float cheapest = costs[choice];
        for (int from = 0; from < before.states; ++from) {
            // On equal noise the later, deeper state is taken. Whatever it costs above the
            // cheapest is charged to the budget below.
            if (costs[from] <= cheapest + allowance && Error(from) <= Error(choice)) choice = from;
        }
        stage.predecessors[state] = static_cast<uint8_t>(choice);
        budget_ -= costs[choice] - cheapest;
        return costs[choice];
    }

    std::span<const CodeWord> words_ = ScaleFactorCodebook();
    int lowestGain_;
    float bitsPerLineAndStep_;
    float budget_;
    int count_ = 0;
    PerBand<Stage> stages_;
    PerState<float> costs_{};
    PerState<float> errors_{};
};

}  // namespace

GainBounds CalcGainBounds(float largestPower) {
    return primitives::CalcGainBounds(largestPower, kMaxQuantizedMagnitude, kGainRange);
}

void EstimateScaleFactors(std::span<const perceptual::Band> masking, std::span<BandGain> bands) {
    for (size_t i = 0; i < bands.size(); ++i) EstimateScaleFactor(masking[i], bands[i]);
}

GainBounds LimitScaleFactorRange(std::span<BandGain> bands) {
    GainBounds range = {kGainRange.highest, kGainRange.lowest};
    int overflowBound = kGainRange.lowest;
    for (const BandGain& band : bands) {
        if (!band.coded) {
            // Makes the band quantise to zero whatever the common gain.
            std::ranges::fill(band.powers, 0.0F);
            continue;
        }
        range = {std::min(range.lowest, band.gain), std::max(range.highest, band.gain)};
        // The highest of the gains below which some band's values would become too large to code.
        overflowBound = std::max(overflowBound, band.bounds.lowest);
    }
    if (range.highest - range.lowest <= kMaxScaleFactorDifference) return range;

    // Quantising coarse bands more finely adds no noise, so fine bands give way only where values would overflow.
    range.lowest = std::max(range.lowest, overflowBound - kMaxScaleFactorDifference);
    // With a largest difference of 60, gains from 10 to 90 and an overflow bound of 40 give 10 to
    // 70. A bound of 75 gives 15 to 75 instead, and the finest band has to rise.
    range.highest = std::min(range.highest, range.lowest + kMaxScaleFactorDifference);
    for (BandGain& band : bands) {
        if (!band.coded) continue;
        // A band made coarser may lose its last nonzero value and drop out. Its powers are then
        // cleared by the next call.
        if (band.gain < range.lowest) band.coded = band.NoiseAt(range.lowest).largest > 0;
        band.gain = std::clamp(band.gain, range.lowest, range.highest);
    }
    return range;
}

void RefineScaleFactors(std::span<BandGain> bands, int lowestGain, float marginRate, float budget) {
    constexpr float kMarginPerStep = 0.1125F / 3.32F;
    const int codedBands = static_cast<int>(std::ranges::count(bands, true, &BandGain::coded));
    // The trellis reads its last band when it lowers gains, so it cannot run empty.
    if (codedBands == 0) return;

    // Margin per line and step, over margin per bit, gives bits per line and step. At a marginRate
    // of 0.35 that is about 0.097, so lowering a band of 16 lines by 3 steps is priced at about
    // 4.6 bits.
    RefinementTrellis trellis(lowestGain, kMarginPerStep / marginRate, budget);
    int bandsLeft = codedBands + 1;  // The first band spends nothing.
    for (BandGain& band : bands) {
        if (band.coded) trellis.AddBand(band, bandsLeft--);
    }
    trellis.LowerGains();
}

}  // namespace qre::aac::encoder
