/*
 * Each spectral line is predicted by its own two-stage lattice, whose state comes from earlier
 * frames. The flags are read first; then each line below the prediction limit passes through its
 * lattice, whether or not the estimate is added, so that the state follows the reconstructed
 * spectrum. Resets come last and count from the next frame.
 */
#include "core/aac/decoder/tools/main_prediction.h"

#include <algorithm>
#include <bit>

namespace qre::aac {
namespace {

constexpr float kAdaptation = 0.90625F;
constexpr float kAttenuation = 0.953125F;
constexpr int kResetGroups = 30;

// Encoder and decoder stay in step because both keep only the upper 16 bits of each float.
float KeepUpperHalf(float value, uint32_t rounding = 0) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(value) + rounding) & 0xFFFF0000);
}

float RoundTiesAway(float value) {
    return KeepUpperHalf(value, 0x8000);
}

// A tie carries only when the lowest kept bit is 1: 0x3F808000 becomes 0x3F800000, but 0x3F818000
// becomes 0x3F820000.
float RoundTiesToEven(float value) {
    return KeepUpperHalf(value, 0x7FFF + (std::bit_cast<uint32_t>(value) >> 16 & 1));
}

}  // namespace

MainPredictionData DecodeMainPredictionData(BitReader& bits, const StreamFormat& format, const IcsInfo& info) {
    MainPredictionData data;
    if (bits.ReadFlag()) data.resetGroup = bits.Read(5);
    for (int band = 0; band < std::min(info.maxSfb, format.Bands().predictionBands); ++band) {
        data.used[band] = bits.ReadFlag();
    }
    return data;
}

float MainPredictor::Stage::Coefficient() const {
    // A stage that was just reset has variance 1 and so contributes nothing until its variance has
    // grown.
    return variance > 1 ? correlation * RoundTiesToEven(kAttenuation / variance) : 0;
}

void MainPredictor::Stage::Adapt(float error) {
    correlation = KeepUpperHalf(kAdaptation * correlation + delayed * error);
    variance = KeepUpperHalf(kAdaptation * variance + 0.5F * (delayed * delayed + error * error));
}

void MainPredictor::Lattice::Run(bool predict, float& line) {
    const float firstCoefficient = first.Coefficient();
    const float firstEstimate = firstCoefficient * first.delayed;
    if (predict) line += RoundTiesAway(firstEstimate + second.Coefficient() * second.delayed);

    first.Adapt(line);
    second.Adapt(line - firstEstimate);
    // This needs the first stage's old delayed value, so it must come before the next assignment.
    second.delayed = KeepUpperHalf(kAttenuation * (first.delayed - firstCoefficient * line));
    first.delayed = KeepUpperHalf(kAttenuation * line);
}

void MainPredictor::Predict(const StreamFormat& format, const IcsInfo& info, const CodedSpectrum& coded,
                            const MainPredictionData& data, Frame& spectrum) {
    // A short frame has no prediction and clears the state of all lines.
    if (info.IsShort()) return lattices_.fill({});

    const auto offsets = info.bands->offsets;
    for (int band = 0; band < format.Bands().predictionBands; ++band) {
        const bool predict = data.used[band] && !coded.IsIntensity(band);
        for (int k = offsets[band]; k < offsets[band + 1]; ++k) lattices_[k].Run(predict, spectrum[k]);
    }
    if (data.resetGroup < 1 || data.resetGroup > kResetGroups) return;
    for (int k = data.resetGroup - 1; k < kFrameLength; k += kResetGroups) lattices_[k] = {};
}

}  // namespace qre::aac
