/*
 * Turns a block's coefficients into 16-bit PCM in two stages that meet in `waveforms_`.
 * `InverseTransform` mixes the channels into each output before transforming, so an output takes
 * at most one long and one short transform, however many channels feed it. `WindowAndOutput`
 * windows the result, adds the tail kept in `overlaps_` and stores the next tail there.
 */
#include "core/ac3/synthesis.h"

#include "primitives/audio/float_pcm.h"
#include "primitives/audio/windows.h"

namespace qre::ac3 {
namespace {

constexpr double kScale = -2.0 * 32768;
constexpr double kWindowAlpha = 5;

// Adds up the channels of one block length. False when there is none.
bool MixChannels(const AudioBlock& block, const BlockCoefficients& coefficients, std::span<const float> gains,
                 bool shortBlocks, Coefficients& sum) {
    bool any = false;
    for (size_t channel = 0; channel < gains.size(); ++channel) {
        const float gain = gains[channel];
        // The LFE counts as long without a look at `block.channels`. `sum` is cleared only when a
        // first channel contributes, so after a return of false it holds nothing usable.
        if (gain == 0 || (channel != kLfeChannel && block.channels[channel].shortBlocks) != shortBlocks) continue;
        if (!any) sum.fill(0);
        any = true;
        for (int bin = 0; bin < kBins; ++bin) sum[bin] += gain * coefficients[channel][bin];
    }
    return any;
}

}  // namespace

Synthesis::Synthesis()
    : long_(kBins, kScale),
      short_(kHalf, kScale),
      window_(primitives::KaiserBesselDerivedWindow(2 * kBins, kWindowAlpha)) {}

void Synthesis::Waveform::Add(const float* first, const float* second) {
    for (int n = 0; n < kHalf; ++n) {
        // Adds, since a long and a short result may share one output. The second half goes in
        // reversed and negated: `late[0]` takes `-second[127]`.
        early[n] += first[n];
        late[n] -= second[kHalf - 1 - n];
    }
}

void Synthesis::InverseTransform(const AudioBlock& block, const BlockCoefficients& coefficients,
                                 const MixMatrix& matrix, int outputs) {
    Coefficients mixed;
    Coefficients result;
    for (int output = 0; output < outputs; ++output) {
        Waveform& waveform = waveforms_[output] = {};
        if (MixChannels(block, coefficients, matrix[output], false, mixed)) {
            long_.Transform(mixed.data(), result.data());
            waveform.Add(&result[kHalf], result.data());
        }
        if (MixChannels(block, coefficients, matrix[output], true, mixed)) {
            // Separates the two interleaved short blocks into halves: bin 4 goes to 2, bin 5 to
            // 128 + 2 = 130.
            for (int bin = 0; bin < kBins; ++bin) result[bin % 2 * kHalf + bin / 2] = mixed[bin];
            short_.Transform(result.data(), result.data(), 2);
            waveform.Add(result.data(), &result[kHalf]);
        }
    }
}

void Synthesis::WindowAndOutput(int outputs, float gain, uint8_t* pcm) {
    std::array<Coefficients, kMaxOutputs> samples;
    std::array<const float*, kMaxOutputs> planes{};
    const float* window = window_.data();
    for (int output = 0; output < outputs; ++output) {
        const Waveform& waveform = waveforms_[output];
        Coefficients& overlap = overlaps_[output];
        for (int n = 0; n < kHalf; ++n) {
            const int mirror = kBins - 1 - n;
            // Both old overlap values of a pair, such as 0 and 255, must be read before they are
            // replaced below. The stored tail is without `gain`, so it takes that of the call that
            // outputs it.
            samples[output][n] = gain * (overlap[n] + window[n] * waveform.early[n]);
            samples[output][mirror] = gain * (overlap[mirror] - window[mirror] * waveform.early[n]);
            overlap[n] = window[mirror] * waveform.late[n];
            overlap[mirror] = window[n] * waveform.late[n];
        }
        planes[output] = samples[output].data();
    }
    primitives::FloatPcm().interleave16(planes.data(), outputs, kBins, pcm);
}

}  // namespace qre::ac3
