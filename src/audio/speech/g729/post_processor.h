// ITU-T G.729, A.4.2, as Annex B applies it to noise: short-term postfilter, tilt compensation, gain control and the
// output high-pass filter.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/speech/g729/linear_prediction.h"

namespace dazud::codecs::speech {

/// A synthesised subframe behind the last samples of the one before.
using SynthesisBuffer = std::array<int16_t, kLpOrder + kSubframeSamples>;

class PostProcessor {
public:
    /// Turns a subframe that was synthesised with `filter` into PCM at full scale.
    void process(const LpFilter& filter, const SynthesisBuffer& synthesis, std::span<int16_t, kSubframeSamples> output);

private:
    std::array<double, kLpOrder> filterMemory_{};  // newest first
    double lastResidual_ = 0;
    double gain_ = 1;
    HighPassFilter highPass_ = HighPassFilter::postProcessing();
};

}  // namespace dazud::codecs::speech
