/*
 * Flags the bands where the input has a tone that the patched signal lacks. Each half frame is
 * judged by itself and the findings are joined; near a transient they replace the flags held in
 * `previous_`, and elsewhere they can only clear some of them. The detector also remembers where
 * the last transient lay, so it has to see the frames in order.
 */
#include "core/aac/encoder/sbr/harmonics.h"

#include <algorithm>
#include <cmath>

namespace qre::aac::encoder {
namespace {

constexpr float kMissingToneRatio = 25;
constexpr float kToneTonality = 15;
constexpr double kFlatPatch = 0.3;
constexpr double kPeakyInput = 0.1;
// In time slots before the frame's start.
constexpr int kRecentTransient = 8;

// The geometric mean over the arithmetic one.
double Flatness(std::span<const float> values) {
    // A zero would make the logarithm infinite. Returning 1 means that a band with an empty
    // subband never counts as peaky. Two values must differ by about 400 to 1 to fall below
    // `kPeakyInput`.
    if (std::ranges::min(values) == 0) return 1;
    double sum = 0;
    double logSum = 0;
    for (const double value : values) {
        sum += value;
        logSum += std::log(value);
    }
    const auto count = static_cast<double>(values.size());
    return std::exp(logSum / count) * count / sum;
}

Harmonics DetectInHalfFrame(const PerSubband& tonality, const SbrSetup& setup) {
    const sbr::Borders& bands = setup.tables.high;
    const PerSubband patched = PatchedTonality(tonality, setup);
    // The floor of 1 keeps a patch with hardly any tonality from inflating the ratio: 20 against
    // 0.5 gives 20, not 40, and so stays below `kMissingToneRatio`.
    const auto tonalDifference = [&](int band) {
        return std::ranges::max(BandOf(tonality, bands, band)) /
               std::max(1.0F, std::ranges::max(BandOf(patched, bands, band)));
    };
    const auto patchAddsTone = [&](int band) { return band >= 0 && tonalDifference(band) < 1 / kToneTonality; };

    Harmonics found;
    for (int band = 0; band < sbr::BandCount(bands); ++band) {
        const auto input = BandOf(tonality, bands, band);
        if (std::ranges::max(input) <= kToneTonality) continue;
        if (tonalDifference(band) > kMissingToneRatio) {
            found[band] = true;
        } else if (input.size() > 1) {
            found[band] = Flatness(BandOf(patched, bands, band)) > kFlatPatch && Flatness(input) < kPeakyInput;
        } else if (band + 1 < sbr::BandCount(bands)) {
            // One subband has no flatness to measure. Instead, a neighbour that is far more tonal
            // in the patch than in the input suggests that the patch puts the tone in the wrong
            // band.
            found[band] = patchAddsTone(band + 1) || patchAddsTone(band - 1);
        }
    }
    return found;
}

// A tone on the border of two bands shows in both; it stays in the one where it is stronger.
void RemoveDuplicates(std::span<const PerSubband> halfFrames, const sbr::Borders& bands, Harmonics& found) {
    PerSubband peaks{};
    for (const PerSubband& tonality : halfFrames) {
        for (size_t k = 0; k < peaks.size(); ++k) peaks[k] = std::max(peaks[k], tonality[k]);
    }
    for (int band = 0; band + 1 < sbr::BandCount(bands); ++band) {
        if (!found[band] || !found[band + 1]) continue;
        const float* lower = std::max_element(peaks.data() + bands[band], peaks.data() + bands[band + 1]);
        const float* upper = std::max_element(peaks.data() + bands[band + 1], peaks.data() + bands[band + 2]);
        // A difference of 1 means that the peaks touch across the border. Peaks at 12 and 13
        // around a border at 13 count as one tone, while 11 and 13 both stay. On a tie the upper
        // band is kept.
        if (upper - lower < 2) found[*lower > *upper ? band + 1 : band] = false;
    }
}

}  // namespace

Harmonics HarmonicsDetector::DetectSbrMissingHarmonics(const SubbandHistory& history, const SbrSetup& setup,
                                                       const FrameGrid& grid, std::optional<int> transient,
                                                       bool spills) {
    // A transient that spills is credited to the next frame, unless that one has a transient of
    // its own.
    const bool holdsTransient = transient ? !spills : previousSpilled_;
    // Measured from the previous transient to this frame's start, so it must come before the state
    // below is overwritten. With 16 time slots, position 10 and a start at 0 give 2, which is
    // recent.
    const int sincePrevious = kTimeSlots + grid.borders[0].slot - (previousPosition_ + kTransientOffset);
    const bool restarts = holdsTransient || (previousHeldTransient_ && std::abs(sincePrevious) <= kRecentTransient);
    previousPosition_ = transient.value_or(0);
    previousSpilled_ = spills;
    previousHeldTransient_ = holdsTransient;

    // At a transient only what follows it counts.
    const auto halfFrames = std::span(history.tonality).last(restarts ? 2 : SubbandHistory::kHalfFrames);
    Harmonics found;
    for (const PerSubband& tonality : halfFrames) found |= DetectInHalfFrame(tonality, setup);
    // Other frames need no such pass, as masking with `previous_` cannot bring back a band removed
    // here.
    if (restarts) RemoveDuplicates(halfFrames, setup.tables.high, found);
    previous_ = restarts ? found : found & previous_;
    return previous_;
}

}  // namespace qre::aac::encoder
