/*
 * Derives the speaker mask, a field width and the gains applied before matrixing from the channels
 * that a configuration has, and builds the low-pass filter of the LFE. The configuration methods
 * keep no state and can be called in any order. The filter depends on no configuration and is
 * computed once, on the first call.
 */
#include "core/mpegaudio/multichannel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/syntax/channel_layout.h"
#include "primitives/audio/windows.h"

namespace qre::mpegaudio {

uint32_t McConfiguration::ChannelMask() const {
    // Indexed by `Surround`, so the order must follow its enumerators. A second programme takes
    // the back pair here, though `SurroundChannels()` counts none for it.
    constexpr uint32_t kSurroundMasks[] = {0, speaker::kBackCentre, speaker::kBackPair, speaker::kBackPair};
    return kSurroundMasks[static_cast<size_t>(surround)] | (centre ? speaker::kFrontCentre : 0) |
           (lfe ? speaker::kLowFrequency : 0);
}

int McConfiguration::TcAllocationBits() const {
    if (centre && SurroundChannels() > 0) return 3;
    return centre || SurroundChannels() > 0 ? 2 : 0;
}

std::array<float, kMaxFullBandChannels> McConfiguration::Weights() const {
    // Entries of absent channels and of a second programme are not overwritten below and stay at
    // 1.
    std::array<float, kMaxFullBandChannels> weights = {1, 1, 1, 1, 1};
    if (dematrixProcedure == kNoMatrix) return weights;
    constexpr float kCentreShare = std::numbers::sqrt2_v<float> / 2;
    const float surroundShare = dematrixProcedure == 1 ? 0.5F : kCentreShare;
    // The weights of a front channel, the centre and a surround add up to 1, so their sum stays
    // within full scale: 0.453, 0.320 and 0.227 for procedure 1, 0.414, 0.293 and 0.293 for 0 and
    // 2.
    const float gain = 1 / (1 + kCentreShare + surroundShare);
    float* next = std::fill_n(weights.data(), 2, gain);
    next = std::fill_n(next, CentreChannels(), gain * kCentreShare);
    std::fill_n(next, SurroundChannels(), gain * surroundShare);
    return weights;
}

// A Kaiser-windowed sinc: flat to 0.003 of the sampling rate, 2.8 dB down at 0.005 and closed from 0.008 on.
const std::array<float, kLfeFilterTaps>& LfeFilter() {
    static const auto filter = [] {
        constexpr double kCutOff = 0.0058;
        constexpr double kBeta = 4;
        constexpr double kCentre = (kLfeFilterTaps - 1) / 2.0;
        std::array<float, kLfeFilterTaps> taps{};
        for (int i = 0; i < kLfeFilterTaps; ++i) {
            // The even number of taps puts the centre at 239.5, so `time` is never 0 in the
            // division below.
            const double time = i - kCentre;
            const double window = primitives::BesselI0(kBeta * std::sqrt(1 - time * time / (kCentre * kCentre)));
            taps[i] = static_cast<float>(window * std::sin(2 * std::numbers::pi * kCutOff * time) / time);
        }
        const float sum = std::accumulate(taps.begin(), taps.end(), 0.0F);
        for (float& tap : taps) tap /= sum;
        return taps;
    }();
    return filter;
}

}  // namespace qre::mpegaudio
