/*
 * Turns the lines of one channel into integers, scale factors and side information within a bit
 * limit. The searched bands first get steps of their own from their masking thresholds. The spread
 * of those steps is narrowed to what scale factors can bridge, and the powers are amplified
 * accordingly, so that one global step can serve the whole channel. That step then moves until the
 * bit count lies within the limits. The stages share steps_, powers_ and the granule's info, and
 * depend on the order in which Run calls them.
 */
#include "core/mpegaudio/encoder/layer3_quantizer.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/mpegaudio/encoder/layer3_huffman.h"
#include "primitives/audio/power_quantizer.h"

namespace qre::mpegaudio {
namespace {

using primitives::BandNoise;
using primitives::GainBounds;

// Keeps step + kUnityGlobalGain within 0 to 255, which is what the 8 bits of global_gain hold.
constexpr GainBounds kStepRange = {-kUnityGlobalGain, 255 - kUnityGlobalGain};
// The difference in steps that scale factors up to 7 can bridge with each scalefac_scale.
constexpr int kFineSpan = 14;
constexpr int kCoarseSpan = 28;
// Counts the first measurement too, so a step goes down by two at most.
constexpr int kMostDescents = 3;
constexpr int kMostRefinements = 4;

// `powers` must not be empty, since the maximum of an empty range is undefined. The lower bound
// keeps the peak within kLargestMagnitude. It serves single bands before amplification and the
// whole channel after it.
GainBounds EstimateStepBounds(std::span<const float> powers) {
    return primitives::CalcGainBounds(std::ranges::max(powers), kLargestMagnitude, kStepRange);
}

class ChannelQuantizer {
public:
    ChannelQuantizer(const Layer3Setup& setup, GranuleWork& granule)
        : setup_(setup), granule_(granule), info_(granule.info), places_(setup.layout.Bands(granule.info)) {
        // The top band has no scale factor.
        const int bands = static_cast<int>(granule.bands.size());
        const int windows = info_.IsShort() ? kShortWindows : 1;
        searched_ = bands > windows ? bands - windows : bands;
        // Lines from here on are neither raised nor quantised; their values stay at the zeros that
        // Run fills in. The granule needs at least one band for this index to exist.
        lineCount_ = places_[bands - 1].End();
        primitives::RaiseToThreeQuarters(std::span(granule.lines).first(lineCount_), powers_.data());
    }

    float Run(BitLimits limits) {
        granule_.values.fill(0);
        granule_.scaleFactors.fill(0);
        for (int band = 0; band < searched_; ++band) SearchBandStep(band);
        FlattenSteps();
        const int coarsest = ChooseScalefactorRange();
        Amplify(coarsest);
        ChooseScalefacCompress();
        SearchGlobalStep(coarsest, limits);
        // The search stops at the coarsest step even if the length is still above the ceiling.
        // Then the side information is reset except for the block type, with which the lines were
        // transformed.
        if (info_.part23Length <= limits.ceiling) return MeasureCodedEntropy();

        // Not even the scale factors fit.
        info_ = {.blockType = info_.blockType};
        granule_.quadruples = 0;
        granule_.scaleFactorBits = 0;
        return 0;
    }

private:
    struct BandStep {
        int step = 0;
        int lowest = 0;
        int largest = 0;  // quantised magnitude; 0 for a band that is not coded
        // Scale factor plus pretab, in units of StepsPerScaleFactor(); the powers of the band have
        // been raised by this much.
        int amplification = 0;
    };

    std::span<float> Powers(int band) { return std::span(powers_).subspan(places_[band].start, places_[band].width); }
    const float* Lines(int band) const { return &granule_.lines[places_[band].start]; }
    BandNoise MeasureBandNoise(int band, int step) {
        return primitives::CalcBandQuantError(Powers(band), Lines(band), step);
    }
    // Gives 2 or 4, so it holds only once ChooseScalefactorRange has settled scalefacScale.
    int StepsPerScaleFactor() const { return 2 << info_.scalefacScale; }

    void SearchBandStep(int band);
    void FlattenSteps();
    GainBounds CodedSteps(int pretabWeight) const;
    bool PretabHelps(int pretabWeight, int span, int coarsest) const;
    int ChooseScalefactorRange();
    void Amplify(int coarsest);
    void ChooseScalefacCompress();
    void SearchGlobalStep(int step, BitLimits limits);
    float MeasureCodedEntropy();

    const Layer3Setup& setup_;
    GranuleWork& granule_;
    GranuleInfo& info_;
    const std::vector<Band>& places_;
    int searched_ = 0;
    int lineCount_ = 0;
    Spectrum powers_{};  // |line|^(3/4), in the end amplified by the scale factors
    std::array<BandStep, kMaxBands> steps_{};
};

void ChannelQuantizer::SearchBandStep(int band) {
    const perceptual::Band& masking = granule_.bands[band];
    // Leaves `largest` at 0, which marks the band as not coded: its energy lies below the noise it
    // may have, or it has no usable threshold.
    if (masking.threshold <= 0 || masking.energy < masking.threshold) return;
    const GainBounds bounds = EstimateStepBounds(Powers(band));
    int step = primitives::EstimateGain({Lines(band), Powers(band).size()}, masking.threshold, bounds);
    BandNoise noise = MeasureBandNoise(band, step);

    // A band that would lose most of its lines gets a finer step. Any other takes a coarser one that is no worse.
    int evaluations = 1;
    // With a width of 12, nine zeros are enough to go on. Free bands are exempt, as they may
    // vanish, and the step never goes below the one that keeps the peak codable.
    while (masking.limit != perceptual::Band::Limit::Free && evaluations < kMostDescents &&
           4 * noise.zeros >= 3 * masking.width && step > bounds.lowest) {
        noise = MeasureBandNoise(band, --step);
        ++evaluations;
    }
    // Only a step that was not just made finer may grow, or the two searches would undo each
    // other. A candidate has to lower the error strictly, and a poor one does not end the search.
    const int last = evaluations == 1 ? std::min(step + kMostRefinements, bounds.highest) : step;
    for (int candidate = step + 1; candidate <= last; ++candidate) {
        const BandNoise coarser = MeasureBandNoise(band, candidate);
        if (coarser.error >= noise.error) continue;
        noise = coarser;
        step = candidate;
    }
    steps_[band] = {.step = step, .lowest = bounds.lowest, .largest = noise.largest};
}

// Draws the steps of the coded bands towards the coarsest, as far as the setup's noise shaping says.
void ChannelQuantizer::FlattenSteps() {
    const float shaping = setup_.noiseShaping;
    if (shaping >= 1) return;
    const int coarsest = CodedSteps(0).highest;
    for (int band = 0; band < searched_; ++band) {
        BandStep& bandStep = steps_[band];
        if (bandStep.largest == 0) continue;
        // With shaping 0.5 and a coarsest step of 10, a step of 2 becomes 10 - 4 = 6. With shaping
        // 0 all coded bands end on the coarsest step.
        bandStep.step =
            coarsest - static_cast<int>(std::lround(shaping * static_cast<float>(coarsest - bandStep.step)));
        // A coarser step can quantise the whole band to zero, which makes it uncoded for the
        // stages that follow.
        bandStep.largest = MeasureBandNoise(band, bandStep.step).largest;
    }
}

// The finest and the coarsest step of the coded bands, each with `pretabWeight` x pretab added; crossed without any.
GainBounds ChannelQuantizer::CodedSteps(int pretabWeight) const {
    GainBounds range = {INT16_MAX, INT16_MIN};
    for (int band = 0; band < searched_; ++band) {
        if (steps_[band].largest == 0) continue;
        const int step = steps_[band].step + (pretabWeight == 0 ? 0 : pretabWeight * kPretab[band]);
        range = {std::min(range.lowest, step), std::max(range.highest, step)};
    }
    return range;
}

bool ChannelQuantizer::PretabHelps(int pretabWeight, int span, int coarsest) const {
    if (setup_.header.LowSamplingRate() || info_.IsShort()) return false;
    const GainBounds range = CodedSteps(pretabWeight);
    // The first test keeps the scale factors that remain after pretab within 7. The second keeps
    // them from turning negative: a band whose step plus its pretab passes the coarsest would need
    // less amplification than pretab alone gives.
    return range.highest - range.lowest <= span && range.highest <= coarsest;
}

// Brings the steps within what scale factors can express, and returns the coarsest.
int ChannelQuantizer::ChooseScalefactorRange() {
    // Without this, a finer global step could bring back lines of bands that were given up.
    for (int band = 0; band < searched_; ++band) {
        if (steps_[band].largest == 0) std::ranges::fill(Powers(band), 0.0F);
    }
    auto [finest, coarsest] = CodedSteps(0);
    if (coarsest < finest) {
        powers_.fill(0);
        return kStepRange.lowest;
    }

    const int span = coarsest - finest <= kFineSpan ? kFineSpan : kCoarseSpan;
    // A loud band cannot go below its lowest step, and scale factors reach only `span` below that.
    // With a lowest step of 40 and a span of 28, no band may be finer than 12. This also keeps the
    // cap at the end of the function from pushing a band below its own lowest step.
    for (const BandStep& band : steps_) {
        if (band.largest != 0) finest = std::max(finest, band.lowest - span);
    }
    for (int band = 0; band < searched_; ++band) {
        if (steps_[band].largest == 0 || steps_[band].step >= finest) continue;
        steps_[band].step = finest;
        steps_[band].largest = MeasureBandNoise(band, finest).largest;
    }

    if (coarsest - finest <= kFineSpan) return coarsest;
    // The cheaper means come first: small units, small units with pretab, large units, large units
    // with pretab. The weights 2 and 4 are the steps per scale factor in each case.
    info_.preflag = PretabHelps(2, kFineSpan, coarsest);
    if (info_.preflag) return coarsest;
    info_.scalefacScale = 1;
    if (coarsest - finest <= kCoarseSpan) return coarsest;
    info_.preflag = PretabHelps(4, kCoarseSpan, coarsest);
    if (info_.preflag) return coarsest;
    // Nothing bridges the gap, so the coarse end gives way. Steps from 0 to 40 become 0 to 28,
    // which spends more bits but adds no noise target that is missed.
    for (BandStep& band : steps_) band.step = std::min(band.step, finest + kCoarseSpan);
    return finest + kCoarseSpan;
}

void ChannelQuantizer::Amplify(int coarsest) {
    const int unit = StepsPerScaleFactor();
    for (int band = 0; band < std::ssize(granule_.bands); ++band) {
        BandStep& step = steps_[band];
        // Pretab applies to bands without a scale factor too, so their powers have to carry it.
        step.amplification = info_.preflag ? kPretab[band] : 0;
        // With a coarsest step of 10, a step of 5 and units of 2, the division gives 2, an
        // effective step of 6. For a band of ones it gives 3, an effective step of 4. The result
        // stays within 7, as (14 + 1) / 2 and (28 + 3) / 4 both do.
        if (step.largest != 0) {
            // Rounding up keeps a band of ones from vanishing.
            const int wanted = (coarsest - step.step + (step.largest == 1 ? unit - 1 : 0)) / unit;
            granule_.scaleFactors[band] = wanted - step.amplification;
            step.amplification = wanted;
        }
        if (step.amplification == 0) continue;
        const float factor = primitives::StepFactor(-unit * step.amplification);
        for (float& power : Powers(band)) power *= factor;
    }
}

void ChannelQuantizer::ChooseScalefacCompress() {
    const bool lowRate = setup_.header.LowSamplingRate();
    const auto counts = ScaleFactorFormatOf(info_, lowRate).counts;
    std::array<int, 4> needed{};
    for (int run = 0, band = 0; run < 4; band += counts[run++]) {
        const int largest = std::ranges::max(std::span(granule_.scaleFactors).subspan(band, counts[run]));
        // A largest factor of 7 needs 3 bits, and a run of zeros needs none.
        needed[run] = static_cast<int>(std::bit_width(static_cast<uint32_t>(largest)));
    }
    if (lowRate) {
        // No length exceeds 3, so the four terms do not run into each other: lengths 3, 2, 1, 0
        // give 240 + 32 + 4 + 0 = 276.
        info_.scalefacCompress = 80 * needed[0] + 16 * needed[1] + 4 * needed[2] + needed[3];
    } else {
        // Here the first two runs share one length and the last two another, so the larger need of
        // each pair decides.
        const auto fits = [&](const auto& bits) {
            return bits[0] >= std::max(needed[0], needed[1]) && bits[1] >= std::max(needed[2], needed[3]);
        };
        info_.scalefacCompress =
            static_cast<int>(std::ranges::find_if(kScaleFactorLengths, fits) - kScaleFactorLengths);
    }

    // Read again because the chosen entry can be wider than needed. The sum must match what the
    // stream writer emits for the same format.
    const auto bits = ScaleFactorFormatOf(info_, lowRate).bits;
    granule_.scaleFactorBits = 0;
    for (int run = 0; run < 4; ++run) granule_.scaleFactorBits += counts[run] * bits[run];
}

// Descends towards the floor, then climbs until the granule fits.
void ChannelQuantizer::SearchGlobalStep(int step, BitLimits limits) {
    const auto powers = std::span(powers_).first(lineCount_);
    // Taken from the amplified powers, whose peak can be higher than that of the plain lines.
    const GainBounds bounds = EstimateStepBounds(powers);
    const auto quantize = [&] {
        primitives::QuantizeLines(powers, granule_.lines.data(), primitives::StepFactor(step), granule_.values.data());
        info_.part23Length = granule_.scaleFactorBits + CountHuffmanBits(setup_, granule_);
        info_.globalGain = step + kUnityGlobalGain;
    };
    step = std::clamp(step, bounds.lowest, bounds.highest);
    quantize();
    // A finer step may overshoot the ceiling, so the climb has to come second: the ceiling wins
    // over the floor.
    while (info_.part23Length < limits.floor && step > bounds.lowest) {
        --step;
        quantize();
    }
    while (info_.part23Length > limits.ceiling && step < bounds.highest) {
        ++step;
        quantize();
    }
}

float ChannelQuantizer::MeasureCodedEntropy() {
    const int step = info_.globalGain - kUnityGlobalGain;
    const float stepFactor = primitives::StepFactor(step);
    float entropy = 0;
    for (int band = 0; band < std::ssize(granule_.bands); ++band) {
        // The powers already contain the amplification, so they are quantised with the global
        // step. The result is compared with the plain lines, which takes the band's own, finer
        // step size.
        const float stepSize = primitives::StepSize(step - StepsPerScaleFactor() * steps_[band].amplification);
        const float noise = primitives::CalcBandQuantError(Powers(band), Lines(band), stepFactor, stepSize).error;
        const perceptual::Band& masking = granule_.bands[band];
        // Skips bands without error, whose logarithm would be infinite, and those where the noise
        // swallows the signal, which would count as negative. A band of 10 lines with noise at a
        // hundredth of its energy adds 20.
        if (noise > 0 && noise < masking.energy) {
            entropy += static_cast<float>(masking.width) * (masking.logEnergy - std::log10(noise));
        }
    }
    return entropy;
}

}  // namespace

float QuantizeChannel(const Layer3Setup& setup, BitLimits limits, GranuleWork& granule) {
    return ChannelQuantizer(setup, granule).Run(limits);
}

}  // namespace qre::mpegaudio
