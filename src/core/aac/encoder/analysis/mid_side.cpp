/*
 * Decides band by band whether a channel pair is cheaper as mid and side, and converts the chosen
 * bands in place. `ChooseMidSideBands` tries the conversion on copies of both spectra, so bands
 * that stay left and right are untouched. The band layout is read from the first stream and must
 * hold for both channels.
 */
#include "core/aac/encoder/analysis/mid_side.h"

#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {
namespace {

void SumAndDifference(std::span<float> first, std::span<float> second, float scale) {
    for (size_t i = 0; i < first.size(); ++i) {
        // Works in place, so the sum is kept aside until the difference has used the old `first`.
        const float sum = first[i] + second[i];
        second[i] = scale * (first[i] - second[i]);
        first[i] = scale * sum;
    }
}

}  // namespace

// The half here lets `ToLeftRight` do without a scale: 6 and 2 become 4 and 2, and then 6 and 2
// again.
void ToMidSide(std::span<float> left, std::span<float> right) {
    SumAndDifference(left, right, 0.5F);
}

void ToLeftRight(std::span<float> mid, std::span<float> side) {
    SumAndDifference(mid, side, 1);
}

void ChooseMidSideBands(ChannelPsyResult& left, ChannelPsyResult& right, AACChannelPair& pair) {
    const AACChannelStream& stream = pair.streams[0];
    Frame mid = left.spectrum;
    Frame side = right.spectrum;
    ToMidSide(mid, side);

    pair.msUsed.reset();
    for (int band = 0; band < stream.BandCount(); ++band) {
        const auto energy = [&](const Frame& lines) -> double {
            return primitives::Energy(stream.BandOf(lines, band));
        };
        // Noise in mid or side reaches both ears, so both must keep to the lower threshold.
        const float lower = std::min(left.bands[band].threshold, right.bands[band].threshold);
        const float higher = std::max(left.bands[band].threshold, right.bands[band].threshold);
        // Compares the products of energy over threshold, a measure of the bits needed, with
        // `lower` standing for both thresholds of mid and side. One factor `lower` cancels, which
        // leaves no division by a threshold. The energies are doubles because their product can
        // exceed a float. On a tie, as in silence, the band stays left and right.
        if (lower * energy(left.spectrum) * energy(right.spectrum) <= higher * energy(mid) * energy(side)) continue;

        pair.msUsed.set(band);
        left.bands[band].threshold = lower;
        right.bands[band].threshold = lower;
        ToMidSide(stream.BandOf(left.spectrum, band), stream.BandOf(right.spectrum, band));
    }

    const bool all = static_cast<int>(pair.msUsed.count()) == stream.BandCount();
    pair.msMask = all ? MidSideMask::All : MidSideMask::PerBand;
    // Must come last: with no bands at all, the count of 0 equals `BandCount()` and has just given
    // `All`.
    if (pair.msUsed.none()) pair.msMask = MidSideMask::None;
}

}  // namespace qre::aac::encoder
