/*
 * Converts between PCM and 32 subbands with a cosine matrix and a 512-tap window; synthesis
 * applies the matrix first, analysis the window. Both use one set of coefficients, computed on
 * first use. Each filter object keeps the tail of its last call as history, so every channel needs
 * its own object and must be fed in signal order.
 */
#include "core/mpegaudio/polyphase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/mpegaudio/tables.h"

namespace qre::mpegaudio {
namespace {

struct alignas(32) Coefficients {
    std::array<float, 512> synthesisWindow;
    std::array<float, 512> analysisWindow;                       // reversed, for samples that lie oldest first
    std::array<std::array<float, 32 * kSubbands>, 2> synthesis;  // for each half of V
    std::array<float, 64 * kSubbands> analysis;                  // reversed as well
};

float Modulation(int subband, int phase) {
    return static_cast<float>(std::cos((2 * subband + 1) * phase * std::numbers::pi / 64));
}

const Coefficients& FilterCoefficients() {
    static const Coefficients coefficients = [] {
        Coefficients made{};
        for (size_t i = 0; i < kWindow.size(); ++i) {
            const float tap = static_cast<float>(kWindow[i]) / 65536;
            // Synthesis scales up to 16-bit units; analysis scales back down and also divides by
            // the 32 subbands.
            made.synthesisWindow[i] = tap * kFullScale;
            made.analysisWindow[kWindow.size() - 1 - i] = tap / kSubbands / kFullScale;
        }
        for (int subband = 0; subband < kSubbands; ++subband) {
            for (int i = 0; i < 64; ++i) {
                made.synthesis[i / 32][subband * 32 + i % 32] = Modulation(subband, i + 16);
                // The rows are reversed like the window, because the sums in `Analyze` start at
                // the oldest sample: sum 63 belongs to i = 0, phase -16.
                made.analysis[(63 - i) * kSubbands + subband] = Modulation(subband, i - 16);
            }
        }
        return made;
    }();
    return coefficients;
}

}  // namespace

void SynthesisFilter::Synthesize(const float* subbands, int slots, float* pcm) {
    const Coefficients& coefficients = FilterCoefficients();
    const float* window = coefficients.synthesisWindow.data();
    float* vector = &vectors_[kHistory];
    kernels_->multiply(subbands, slots, kSubbands, coefficients.synthesis[0].data(), vector, kVectorSize);
    kernels_->multiply(subbands, slots, kSubbands, coefficients.synthesis[1].data(), vector + 32, kVectorSize);

    constexpr int kTwoSlotsBack = -2 * kVectorSize;
    std::fill_n(pcm, slots * kSubbands, 0.0F);
    for (int slot = 0; slot < slots; ++slot, vector += kVectorSize, pcm += kSubbands) {
        kernels_->addWindowed(vector, kTwoSlotsBack, window, pcm);
        // Each output takes 16 taps, eight per call. This call starts in the upper half of the
        // previous slot's V and reaches back 32 + 7 x 128 = 928 floats, within the 960 of
        // `kHistory`.
        kernels_->addWindowed(vector - 32, kTwoSlotsBack, window + 32, pcm);
    }
    // With 12 slots the source starts at 768 and overlaps the 960 floats written, which a forward
    // copy to a lower address permits.
    std::copy(vector - kHistory, vector, vectors_.data());
}

void AnalysisFilter::Analyze(const float* pcm, int slots, float* subbands) {
    const Coefficients& coefficients = FilterCoefficients();
    std::copy_n(pcm, slots * kSubbands, &samples_[kHistory]);

    alignas(32) std::array<float, kMaxSlots * 64> sums{};
    const float* oldest = samples_.data();
    // Each slot windows 512 samples: the 480 before it and its own 32.
    for (int slot = 0; slot < slots; ++slot, oldest += kSubbands) {
        for (const int half : {0, 32}) {
            kernels_->addWindowed(oldest + half, 64, &coefficients.analysisWindow[half], &sums[slot * 64 + half]);
        }
    }
    kernels_->multiply(sums.data(), slots, 64, coefficients.analysis.data(), subbands, kSubbands);
    std::copy(oldest, oldest + kHistory, samples_.data());
}

}  // namespace qre::mpegaudio
