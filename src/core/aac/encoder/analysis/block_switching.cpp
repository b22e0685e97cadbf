/*
 * Finds sudden rises of energy in one channel and picks the window sequence that suits them.
 * `DetectAttack` filters the samples ahead and holds each short stretch against a running mean;
 * filter and mean carry over from call to call, so frames must come in order. `NextWindowing` uses
 * the resulting flags to pass from long windows to short ones and back.
 */
#include "core/aac/encoder/analysis/block_switching.h"

#include <algorithm>
#include <span>
#include <utility>

#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {
namespace {

// Where in a block the second half of the first short window begins.
constexpr int kFirstSample = (kFrameLength + kShortWindowLength) / 2;
constexpr float kHighPassGain = 0.4340941F;
constexpr float kHighPassPole = -0.13181177F;
constexpr float kSmoothing = 0.3F;
constexpr float kLeastAttackEnergy = 1e6F;

}  // namespace

bool BlockSwitch::DetectAttack(const Frame& current, const Frame& lookAhead) {
    Frame samples;
    // The last 448 samples of one frame and the first 576 of the next make up the 1024 that are
    // tested.
    const auto seam = std::copy(current.begin() + kFirstSample, current.end(), samples.begin());
    std::copy_n(lookAhead.begin(), kFirstSample, seam);
    for (float& sample : samples) {
        // A constant input makes the difference 0, so the output dies away and only changes count
        // as energy.
        lastOutput_ = kHighPassGain * (sample - lastInput_) + kHighPassPole * lastOutput_;
        lastInput_ = std::exchange(sample, lastOutput_);
    }

    // What the last call found ahead now belongs to the present block.
    attackWindow_ = std::exchange(nextAttackWindow_, kNoAttack);
    float loudest = 0;
    for (int window = 0; window < kShortWindows; ++window) {
        const float energy = primitives::Energy({&samples[window * kShortWindowLength], kShortWindowLength});
        // Compared before this window enters the mean, which would otherwise hide its own attack.
        // If several windows qualify, the last one stays.
        if (energy > smoothedEnergy_ * attackRatio_) nextAttackWindow_ = window;
        smoothedEnergy_ = (1 - kSmoothing) * smoothedEnergy_ + kSmoothing * energy;
        loudest = std::max(loudest, energy);
    }
    // A rise within a quiet block is not reported, though its window stays noted.
    return nextAttackWindow_ != kNoAttack && loudest >= kLeastAttackEnergy;
}

Windowing NextWindowing(const Windowing& previous, bool attackNow, bool attackNext) {
    using enum WindowSequence;
    // Short windows can only follow a start window, so an attack must be known one block ahead.
    if (previous.sequence == OnlyLong || previous.sequence == LongStop) {
        if (attackNext) return {LongStart, WindowShape::Sine, previous.shape};
        return {OnlyLong, WindowShape::KaiserBessel, previous.shape};
    }
    if (attackNow || attackNext) return {EightShort, WindowShape::Sine, previous.shape};
    return {LongStop, WindowShape::KaiserBessel, previous.shape};
}

}  // namespace qre::aac::encoder
