// The 32-band polyphase filter banks of all three layers (ISO/IEC 11172-3, Figures A.2 and C.4). PCM is in 16-bit
// units, and subband samples have a full scale of 1.
#pragma once

#include <array>

#include "primitives/audio/subband_kernels.h"

namespace qre::mpegaudio {

inline constexpr int kSubbands = 32;
inline constexpr int kMaxSlots = 36;
inline constexpr int kMaxFrameSamples = kMaxSlots * kSubbands;
inline constexpr float kFullScale = 32768;

/// One channel's frame, at slot x 32 + subband.
struct alignas(32) SubbandSamples : std::array<float, kMaxFrameSamples> {};

class SynthesisFilter {
public:
    /// Turns `slots` time slots (12, 18 or 36) into 32 samples each.
    void Synthesize(const float* subbands, int slots, float* pcm);

private:
    static constexpr int kVectorSize = 64;
    static constexpr int kHistory = 15 * kVectorSize;

    const primitives::SubbandKernels* kernels_ = &primitives::Subbands();
    alignas(32) std::array<float, kHistory + kMaxSlots * kVectorSize> vectors_{};  // V of each slot, oldest first
};

class AnalysisFilter {
public:
    /// Turns 32 samples for each of `slots` time slots (12, 18 or 36) into subband samples.
    void Analyze(const float* pcm, int slots, float* subbands);

private:
    static constexpr int kHistory = 480;

    const primitives::SubbandKernels* kernels_ = &primitives::Subbands();
    alignas(32) std::array<float, kHistory + kMaxFrameSamples> samples_{};
};

}  // namespace qre::mpegaudio
