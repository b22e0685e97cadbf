/*
 * Decides how a frame is divided in time. DetectSbrTransients adds up, over the subbands, how far
 * energy rises exceed an adaptive threshold, and reports the first steep fall from a high peak of
 * that sum. Without a transient, DecideSbrFrameSplit compares the spectra of the two halves of the
 * frame. Thresholds, rises and the low band's energy carry over from earlier calls, so each
 * channel needs its own detector.
 */
#include "core/aac/encoder/sbr/transients.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/aac/encoder/sbr/frame_grid.h"
#include "core/syntax/aac/constants.h"

namespace qre::aac::encoder {
namespace {

using sbr::kSlots;

// Each frame measures a frame's worth of slots from here.
constexpr int kFirstMeasuredSlot = kSlots / 2;
constexpr float kLeastThreshold = 128000;
// The weight of the old threshold; the new deviation gets the other 0.34.
constexpr float kThresholdMemory = 0.66F;
// A transient lies where the measure falls off a peak of this height.
constexpr float kLeastPeak = 203.125F;
constexpr float kFallRatio = 0.9F;

// Keeps quiet bands from deciding on a split.
constexpr double kEnergyFloor = 8e6;

float StandardDeviation(const SubbandHistory& history, int subband) {
    const auto slots = std::span(history.energies).subspan(kFirstMeasuredSlot);
    const auto count = static_cast<double>(slots.size());
    double mean = 0;
    for (const PerSubband& slot : slots) mean += slot[subband] / count;
    double squares = 0;
    for (const PerSubband& slot : slots) squares += (slot[subband] - mean) * (slot[subband] - mean);
    return static_cast<float>(std::sqrt(squares / count));
}

// Short frames are split less readily.
double SplitThreshold(int sampleRate) {
    // With a kFrameLength of 1024, 48000 Hz gives about 0.0327 s and a threshold near 0.070, and
    // 16000 Hz gives 0.118 s and about 0.0054.
    const double seconds = std::max(0.01, 2.0 * kFrameLength / sampleRate - 0.01);
    return 7.5e-5 / (seconds * seconds);
}

}  // namespace

std::optional<int> TransientDetector::DetectSbrTransients(const SubbandHistory& history) {
    // The last half frame of rises moves to the front, and the zeros start at kFirstMeasuredSlot,
    // where MeasureRises adds to them.
    std::fill(std::shift_left(rises_.begin(), rises_.end(), kSlots), rises_.end(), 0.0F);
    for (int subband = 0; subband < sbr::kSubbands; ++subband) MeasureRises(history, subband);

    for (int i = 0; i < kSlots; ++i) {
        // The offset in QMF slots must be from 1 to kSlots / 2, or one of the two lookups below
        // leaves the array.
        const int slot = i + kQmfSlotsPerTimeSlot * kTransientOffset;
        const float peak = rises_[slot - 1];
        // After a peak of 400, the next slot has to be below 360.
        if (peak > kLeastPeak && rises_[slot] < kFallRatio * peak) return i / kQmfSlotsPerTimeSlot;
    }
    return std::nullopt;
}

void TransientDetector::MeasureRises(const SubbandHistory& history, int subband) {
    float& threshold = thresholds_[subband];
    threshold = std::max(kLeastThreshold, std::lerp(StandardDeviation(history, subband), threshold, kThresholdMemory));

    // Energies are resolved only to pairs of slots.
    const auto energy = [&](int slot) {
        // Slots 6 and 7 both give the mean of the two.
        return (history.energies[slot & ~1][subband] + history.energies[slot | 1][subband]) / 2;
    };
    for (int slot = kFirstMeasuredSlot; slot < std::ssize(rises_); ++slot) {
        float rise = 0;
        for (int reach = 1; reach <= 3; ++reach) {
            // The rise accumulates as the reach grows, and each reach above the threshold adds its
            // excess: sums of 2, 3 and 4 thresholds add 1 + 2 + 3 = 6.
            rise += energy(slot + reach) - energy(slot - reach);
            if (rise > threshold) rises_[slot] += rise / threshold - 1;
        }
    }
}

bool TransientDetector::DecideSbrFrameSplit(const SubbandHistory& history, const SbrSetup& setup) {
    const sbr::Borders& bands = setup.tables.high;
    const float lowBand = history.Energy(kFirstMeasuredSlot, kFirstMeasuredSlot + kSlots, 0, bands.front());
    // Averages with the value of the previous call, and stores the new one unaveraged.
    const double meanLowBand = (lowBand + std::exchange(lowBandEnergy_, lowBand)) / 2;
    // The 2 keeps the divisor above zero in silence.
    const double total = history.Energy(0, kSlots, bands.front(), bands.back()) + meanLowBand + 2;

    double change = 0;
    for (int band = 0; band < sbr::BandCount(bands); ++band) {
        const double first = history.Energy(0, kSlots / 2, bands[band], bands[band + 1]) + kEnergyFloor;
        const double second = history.Energy(kSlots / 2, kSlots, bands[band], bands[band + 1]) + kEnergyFloor;
        // A rise and a fall count alike, weighted by the band's share of the total: a fourfold
        // change in a band with a quarter of the energy adds 1.39 * 0.5 = 0.69.
        change += std::abs(std::log(second / first)) * std::sqrt((first + second) / total);
    }
    return change > SplitThreshold(setup.sampleRate);
}

}  // namespace qre::aac::encoder
