// Mixes a block's coefficients, transforms them and overlaps the results into PCM (A/52, 7.9).
#pragma once

#include "core/ac3/downmix.h"
#include "primitives/audio/mdct.h"

namespace qre::ac3 {

class Synthesis {
public:
    Synthesis();

    /// Replaces the waveforms of the first `outputs` channels.
    void InverseTransform(const AudioBlock& block, const BlockCoefficients& coefficients, const MixMatrix& matrix,
                          int outputs);
    void Mute() { waveforms_ = {}; }

    /// Writes 256 interleaved 16-bit samples for each channel. Without a new transform, the last block is repeated.
    void WindowAndOutput(int outputs, float gain, uint8_t* pcm);

private:
    static constexpr int kHalf = kBins / 2;

    // The first and the third quarter of the 512 samples; the others mirror them.
    struct Waveform {
        std::array<float, kHalf> early{};
        std::array<float, kHalf> late{};

        void Add(const float* first, const float* second);
    };

    primitives::Dct4 long_;
    primitives::Dct4 short_;
    platform::AlignedVector<float> window_;
    std::array<Waveform, kMaxOutputs> waveforms_{};
    std::array<Coefficients, kMaxOutputs> overlaps_{};
};

}  // namespace qre::ac3
