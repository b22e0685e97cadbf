/*
 * Derives from the mono hybrid frame a second signal with a similar spectrum but scattered phases.
 * Low subbands pass through a phase rotation and a chain of three recursive all-pass links, while
 * higher ones are merely delayed; afterwards the power of the undelayed mono signal decides how
 * far each band is turned down. The links, the detectors and a copy of the last mono rows carry
 * state from frame to frame, so frames must come in order.
 */
#include "core/aac/sbr/ps/decorrelator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qre::aac::ps {
namespace {

// QMF subbands below the first are all-pass filtered, those from the second on delayed by a single slot.
constexpr int kFirstLongDelayBand = 23;
constexpr int kFirstShortDelayBand = 35;
// Slots by which the low subbands lag the mono signal before the links add their own delays.
constexpr int kAllPassDelay = 2;

constexpr double kInputFraction = 0.39;
constexpr std::array kLinkFractions = {0.43, 0.75, 0.347};
constexpr std::array kLinkFeedback = {0.65143906F, 0.56471812F, 0.48954166F};
// In slots; none may exceed kLongestLink, the number of rows a link holds.
constexpr std::array kLinkDelays = {3, 4, 5};
constexpr float kDecaySlope = 0.05F;

// Stores exp(-i * pi * fraction * centre), the phase shift that a delay of `fraction` slots causes
// at `centre`, counted in QMF subbands. Centre 0.5 and fraction 0.39 give -0.195 pi.
void SetFractionalDelay(double fraction, double centre, int k, HybridRow& rotation) {
    rotation.re[k] = static_cast<float>(std::cos(std::numbers::pi * fraction * centre));
    rotation.im[k] = static_cast<float>(-std::sin(std::numbers::pi * fraction * centre));
}

void CopySubbands(const HybridRow& from, int first, int end, HybridRow& to) {
    std::copy_n(&from.re[first], end - first, &to.re[first]);
    std::copy_n(&from.im[first], end - first, &to.im[first]);
}

}  // namespace

Decorrelator::Decorrelator(const PsBandConfig& config) : config_(&config) {
    const int hybrid = static_cast<int>(config.hybrid.size());
    for (int k = 0; k < config.SubbandOf(kFirstLongDelayBand); ++k) {
        const double centre = k < hybrid ? static_cast<double>(config.hybrid[k].centre) / HybridSubband::kCentreSteps
                                         : k - config.SubbandOf(0) + 0.5;
        // The clamp keeps the split subbands at full feedback. Above them it drops by 0.05 per
        // subband: with 20 bands, ten subbands are split and subband 29 keeps 1 - 0.05 * 19 =
        // 0.05.
        const float decay = std::clamp(1 - kDecaySlope * static_cast<float>(k - hybrid), 0.0F, 1.0F);
        SetFractionalDelay(kInputFraction, centre, k, inputRotation_);
        for (int link = 0; link < kLinks; ++link) {
            SetFractionalDelay(kLinkFractions[link], centre, k, links_[link].rotation);
            links_[link].feedback[k] = decay * kLinkFeedback[link];
        }
    }
}

// The peak rises at once but decays slowly, so it exceeds the power after a sudden drop. When a
// steady power of 1 stops, the gain stays at 1 for two slots and is about 0.85 in the third. The
// strict comparison also keeps silence from dividing by zero.
float Decorrelator::TransientDetector::Gain(float currentPower) {
    constexpr float kPeakDecay = 0.76592834F;
    constexpr float kSmoothing = 0.25F;
    constexpr float kImpact = 1.5F;
    peak = std::max(kPeakDecay * peak, currentPower);
    peakExcess += kSmoothing * (peak - currentPower - peakExcess);
    power += kSmoothing * (currentPower - power);
    return kImpact * peakExcess > power ? power / (kImpact * peakExcess) : 1;
}

void Decorrelator::Reverberate(const HybridRow& in, HybridRow& __restrict out) {
    const int end = config_->SubbandOf(kFirstLongDelayBand);
    for (int k = 0; k < end; ++k) {
        out.re[k] = in.re[k] * inputRotation_.re[k] - in.im[k] * inputRotation_.im[k];
        out.im[k] = in.re[k] * inputRotation_.im[k] + in.im[k] * inputRotation_.re[k];
    }
    for (int i = 0; i < kLinks; ++i) {
        Link& link = links_[i];
        // The row written kLinkDelays[i] slots ago, which is read before this slot's values
        // replace it.
        HybridRow& delayed = link.delay[link.position];
        for (int k = 0; k < end; ++k) {
            const float feedback = link.feedback[k];
            // The all-pass step: output = rotated delay - feedback * input, and the delay line
            // takes input + feedback * output. Both parts are computed before either is stored, as
            // both need the old delayed value.
            const float re =
                delayed.re[k] * link.rotation.re[k] - delayed.im[k] * link.rotation.im[k] - feedback * out.re[k];
            const float im =
                delayed.re[k] * link.rotation.im[k] + delayed.im[k] * link.rotation.re[k] - feedback * out.im[k];
            delayed.re[k] = out.re[k] + feedback * re;
            delayed.im[k] = out.im[k] + feedback * im;
            out.re[k] = re;
            out.im[k] = im;
        }
        link.position = (link.position + 1) % kLinkDelays[i];
    }
}

void Decorrelator::Duck(const HybridRow& mono, HybridRow& out) {
    const std::span<const uint8_t> bandOf = config_->bandOf;
    // Holds the power of each band first and then, in place, its gain.
    std::array<float, kMaxBands> values{};
    for (size_t k = 0; k < bandOf.size(); ++k) values[bandOf[k]] += mono.re[k] * mono.re[k] + mono.im[k] * mono.im[k];
    for (int band = 0; band < config_->bands; ++band) values[band] = detectors_[band].Gain(values[band]);
    for (size_t k = 0; k < bandOf.size(); ++k) {
        const float gain = values[bandOf[k]];
        out.re[k] *= gain;
        out.im[k] *= gain;
    }
}

void Decorrelator::Forget(int firstSubband) {
    static const HybridRow kSilence;
    for (HybridRow& row : history_) CopySubbands(kSilence, firstSubband, kMaxSubbands, row);
    for (Link& link : links_) {
        for (HybridRow& row : link.delay) CopySubbands(kSilence, firstSubband, kMaxSubbands, row);
    }
}

void Decorrelator::Process(const HybridFrame& mono, int endQmfBand, HybridFrame& out) {
    const int firstLong = config_->SubbandOf(kFirstLongDelayBand);
    const int firstShort = config_->SubbandOf(kFirstShortDelayBand);
    // Negative slots reach into the previous frame: slot -14 is history_[0], slot -1 is
    // history_[13].
    const auto rowAt = [&](int slot) -> const HybridRow& {
        return slot < 0 ? history_[kLongDelay + slot] : mono[slot];
    };
    for (int slot = 0; slot < sbr::kSlots; ++slot) {
        Reverberate(rowAt(slot - kAllPassDelay), out[slot]);
        CopySubbands(rowAt(slot - kLongDelay), firstLong, firstShort, out[slot]);
        CopySubbands(rowAt(slot - 1), firstShort, config_->SubbandCount(), out[slot]);
        Duck(mono[slot], out[slot]);
    }
    // Only now may the history change, as the loop above reads it. Forgetting has to follow, or
    // the copy would bring the unfilled subbands back.
    std::copy(mono.end() - kLongDelay, mono.end(), history_.begin());
    Forget(config_->SubbandOf(endQmfBand));

    // Left alone, the recursive filters would fade into slow denormal numbers, and never recover from an overflow.
    constexpr float kInaudible = 1e-20F;
    // Neither term can be negative, so nothing cancels, and one infinite or NaN detector shows in
    // the sum.
    float total = 0;
    for (const TransientDetector& detector : detectors_) total += detector.peak + detector.power;
    if (total < kInaudible || !std::isfinite(total)) {
        detectors_ = {};
        Forget(0);
    }
}

}  // namespace qre::aac::ps
