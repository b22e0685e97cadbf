// ITU-T G.729, B.3: tells speech from background noise by comparing each frame with running means of the background.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/speech/g729/linear_prediction.h"

namespace dazud::codecs::speech {

/// The length of the analysis window.
inline constexpr int kAnalysisSamples = 240;

/// B.3.1, in the units of the Recommendation's fixed-point decision boundaries.
struct VoiceFeatures {
    int32_t energy = 0;     ///< 2048 per 10 dB
    int32_t lowEnergy = 0;  ///< likewise, below 1 kHz
    int32_t crossings = 0;  ///< zero crossings per sample, Q15
    Lsf lsf{};              ///< pi is 16384
};

/// `r` is lag-windowed and `filter` follows from it; `signal` is the frame and one more sample.
VoiceFeatures measureVoiceFeatures(const Autocorrelation& r, const LpFilter& filter, std::span<const int16_t> signal);

class VoiceDetector {
public:
    /// Decides on the next frame. For the first 32, while the detector learns, all that is audible counts as speech.
    bool isSpeech(const VoiceFeatures& frame, double secondReflection);

    /// The latest decision; at the start, speech.
    [[nodiscard]] bool wasSpeech() const { return previousDecisions_[0]; }

private:
    void trackMinimum(int32_t energy);
    void learn(const VoiceFeatures& frame, bool audible);
    bool smooth(bool speech, int32_t energy, double secondReflection);
    void followBackground(const VoiceFeatures& frame, double secondReflection, bool similarSpectrum);

    VoiceFeatures background_;               // while learning, the sums
    std::array<int32_t, 17> blockMinima_{};  // the least energy of this block of 8 frames and the 16 before
    std::array<bool, 2> previousDecisions_ = {true, true};
    int32_t previousEnergy_ = 0;
    int learnedFrames_ = 0;
    int extensionCount_ = 0;
    int64_t frameCount_ = 0;
    int64_t silenceCount_ = 0;
    int64_t updateCount_ = 0;
};

}  // namespace dazud::codecs::speech
