/*
 * Quantises a channel's lines so that sections, scale factors and spectral data together meet a
 * bit target. The lines are first raised to the power of 3/4; in band-wise mode ShapeNoise then
 * scales each band of these powers, which leaves SearchGlobalGain a single gain to vary. TryGain
 * writes each trial straight into the stream, so the last trial is the result. Gain, step and
 * running averages carry over from frame to frame, so frames must come in order.
 */
#include "core/aac/encoder/quantization/channel_quantizer.h"

#include <cmath>

#include "core/aac/encoder/element_writer.h"
#include "core/aac/encoder/quantization/bit_counting.h"
#include "core/aac/encoder/quantization/scale_factors.h"
#include "core/syntax/aac/codebooks.h"

namespace qre::aac::encoder {
namespace {

constexpr float kRefinementShare = 0.2F;
constexpr int kLeastFirstStep = 2;

}  // namespace

QuantResult ChannelQuantizer::QuantizeChannel(const QuantControl& control, const ChannelPsyResult& psy,
                                              AACChannelStream& stream) {
    primitives::RaiseToThreeQuarters(std::span(psy.spectrum).first(stream.LineCount()), powers_.data());
    // Must follow the powers, which it rescales, and precede the search, whose starting point it
    // sets.
    if (control.bandWise) ShapeNoise(control.nominalBits, psy, stream);
    const Cost cost = SearchGlobalGain(control, psy.spectrum, stream);
    if (!control.bandWise) return {cost.Total()};

    const float margin = MeasureMargin(psy, stream);
    scaleFactorBits_ = Blend(scaleFactorBits_, static_cast<float>(cost.scaleFactors));
    // A positive margin means that some band kept a nonzero value, so the spectrum has cost bits
    // and the divisor is not zero.
    if (margin > 0) marginRate_ = Blend(marginRate_, margin / static_cast<float>(cost.spectrum));
    return {cost.Total(), margin};
}

// Gives each band its own gain, and has the search start from the largest of them and only rise.
void ChannelQuantizer::ShapeNoise(int nominalBits, const ChannelPsyResult& psy, const AACChannelStream& stream) {
    PerBand<BandGain> storage;
    const std::span bands(storage.data(), stream.BandCount());
    for (int band = 0; band < stream.BandCount(); ++band) {
        bands[band] = {.powers = stream.BandOf(powers_, band), .lines = &psy.spectrum[stream.offsets[band]]};
    }
    EstimateScaleFactors(psy.bands, bands);
    // This first call fixes the floor below which refinement may not lower a gain. The second,
    // after it, finds the highest gain that is left.
    const int lowestGain = LimitScaleFactorRange(bands).lowest;
    RefineScaleFactors(bands, lowestGain, marginRate_, kRefinementShare * static_cast<float>(nominalBits));
    lastGain_ = LimitScaleFactorRange(bands).highest;
    // With a step of 1 the search ends at once if the target is met, and otherwise climbs one gain
    // at a time.
    gainStep_ = 1;

    for (int band = 0; band < stream.BandCount(); ++band) {
        stepsBelowCommonGain_[band] = bands[band].coded ? lastGain_ - bands[band].gain : 0;
        // With a highest gain of 10 and a band gain of 7, the powers are scaled by -3 steps. A
        // common gain of 10 then acts on this band as 7, and one of 12 as 9.
        const float factor = primitives::StepFactor(-stepsBelowCommonGain_[band]);
        for (float& power : bands[band].powers) power *= factor;
    }
}

// Steps of halving size, from where the last frame ended, until a single step up brings the bits under the target.
ChannelQuantizer::Cost ChannelQuantizer::SearchGlobalGain(const QuantControl& control, const Frame& lines,
                                                          AACChannelStream& stream) {
    float largestPower = 0;
    for (int band = 0; band < stream.BandCount(); ++band) {
        // Kept so that TryGain can quantise one power per band to get its largest magnitude,
        // without scanning the lines.
        largestPowers_[band] = std::ranges::max(stream.BandOf(powers_, band));
        largestPower = std::max(largestPower, largestPowers_[band]);
    }
    const auto [lowest, highest] = CalcGainBounds(largestPower);

    int gain = std::clamp(lastGain_, lowest, highest);
    int step = gainStep_;
    Cost cost = TryGain(gain, control.bandWise, lines, stream);
    while (cost.Total() != control.bitTarget) {
        const bool over = cost.Total() > control.bitTarget;
        // At the highest gain the target may stay exceeded, since nothing coarser is left. A step
        // of 1 means that the gain one below was over the target, so this one is the finest that
        // fits.
        if (over ? gain == highest : gain == lowest || step == 1) break;
        // From gain 20 with a step of 8: over gives 24, under 22, over 23, and under again stops
        // there. Once at size 1 the steps stay at 1, so the search can still travel further either
        // way.
        step = (std::abs(step) + 1) / 2 * (over ? 1 : -1);
        gain = std::clamp(gain + step, lowest, highest);
        cost = TryGain(gain, control.bandWise, lines, stream);
    }

    const int change = gain - lastGain_;
    // The next frame begins with the distance moved in this one. It is at least 2, because a first
    // step of 1 would end the search on any frame under its target, even with bits to spare for a
    // finer gain.
    gainStep_ = change < 0 ? std::min(change, -kLeastFirstStep) : std::max(change, kLeastFirstStep);
    lastGain_ = gain;
    return cost;
}

ChannelQuantizer::Cost ChannelQuantizer::TryGain(int gain, bool bandWise, const Frame& lines,
                                                 AACChannelStream& stream) {
    const float factor = primitives::StepFactor(gain);
    primitives::QuantizeLines(std::span(powers_).first(stream.LineCount()), lines.data(), factor,
                              stream.spectrum.data());
    PerBand<int> largest;
    for (int band = 0; band < stream.BandCount(); ++band) {
        largest[band] = primitives::QuantizePower(largestPowers_[band], factor);
    }
    // Must come before the scale factors are counted, as it sets the codebooks that the count goes
    // by.
    const int spectralBits = CountSpectralBits(largest, stream);

    // Changes offsets but not powers_. That does no harm, since the band-wise search only raises
    // the gain and a silent band stays silent.
    if (bandWise) FillSilentBands(largest, stream);
    for (int band = 0; band < stream.BandCount(); ++band) {
        stream.scaleFactors[band] = gain + kUnityScaleFactor - (bandWise ? stepsBelowCommonGain_[band] : 0);
    }
    // Has no output buffer and serves only for its position.
    BitWriter counter;
    EncodeScaleFactorData(counter, stream);
    return {spectralBits, static_cast<int>(counter.Position())};
}

// A silent band inside a section needs a scale factor too; its neighbour's is the cheapest.
void ChannelQuantizer::FillSilentBands(const PerBand<int>& largest, const AACChannelStream& stream) {
    for (int first = 0; first < stream.BandCount(); first += stream.maxSfb) {
        const int end = first + stream.maxSfb;
        int source = first;
        while (source < end && largest[source] == 0) ++source;
        for (int band = first; band < end; ++band) {
            if (largest[band] > 0) source = band;
            // Silent bands at the start take the offset of the first one with content, later ones
            // that of the last before them. Magnitudes 0, 0, 3, 0, 5 with offsets 4 and 1 in the
            // third and fifth band give 4, 4, 4, 4, 1. A wholly silent group gets 0.
            stepsBelowCommonGain_[band] = source < end ? stepsBelowCommonGain_[source] : 0;
        }
    }
}

float ChannelQuantizer::MeasureMargin(const ChannelPsyResult& psy, const AACChannelStream& stream) const {
    // The search has left its final gain in lastGain_. It goes with the scaled powers, while the
    // step size follows from the band's own scale factor.
    const float factor = primitives::StepFactor(lastGain_);
    float margin = 0;
    for (int band = 0; band < stream.BandCount(); ++band) {
        const float stepSize = primitives::StepSize(stream.scaleFactors[band] - kUnityScaleFactor);
        const float* lines = &psy.spectrum[stream.offsets[band]];
        const auto noise = primitives::CalcBandQuantError(stream.BandOf(powers_, band), lines, factor, stepSize);
        const float energy = psy.bands[band].energy;
        // Skips bands without content and those where the logarithm would be undefined or not
        // positive. A band of 16 lines with noise at a hundredth of its energy adds 32.
        if (noise.largest == 0 || noise.error <= 0 || noise.error >= energy) continue;
        margin += static_cast<float>(stream.Width(band)) * std::log10(energy / noise.error);
    }
    return margin;
}

}  // namespace qre::aac::encoder
