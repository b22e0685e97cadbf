/*
 * Fills the high band by copying runs of low subbands upwards through a two-tap prediction filter.
 * Generate first moves the chirp factors on, then solves one predictor per source subband over the
 * whole low band, and last runs each patch through CopyUp with taps damped by the factor of the
 * target's noise band. The factors and modes persist, so Generate should run once per frame and
 * channel, in order.
 */
#include "core/aac/sbr/hf_generator.h"

#include <algorithm>
#include <complex>

namespace qre::aac::sbr {
namespace {

using Complex = std::complex<float>;
using CoreRow = ComplexRow<kCoreSubbands>;

// The taps for one and two slots back, and the coefficient that AliasingDegrees reads. All zero
// means a plain copy.
struct Predictor {
    Complex first;   // alpha0
    Complex second;  // alpha1
    float reflection = 0;
};

Complex At(const Row& row, int k) {
    return {row.re[k], row.im[k]};
}

// Sums of x(n + lag) conj(x(n)) for lags 0, 1 and 2, over the slots that all the covariances have in common.
std::array<CoreRow, 3> Correlate(const LowBand& low, int subbands) {
    constexpr int kGroup = 4;
    std::array<CoreRow, 3> sums;
    auto& [energy, lag1, lag2] = sums;
    // Rounds up to whole groups, so 13 subbands are summed as 16; the surplus sums go unread. The
    // width stays within a row up to 32 subbands.
    const int width = (subbands + kGroup - 1) / kGroup * kGroup;
    // With 40 slots n runs from 1 to 37, and x[2] reaches the last slot. The products for n = 0
    // and n = 38 belong to some covariances only, so SolvePredictor adds them.
    for (size_t n = 1; n + kPredictorOrder < low.size(); ++n) {
        const Row* x = &low[n];
        for (int k = 0; k < width; ++k) {
            const float re = x[0].re[k];
            const float im = x[0].im[k];
            energy.re[k] += re * re + im * im;
            lag1.re[k] += x[1].re[k] * re + x[1].im[k] * im;
            lag1.im[k] += x[1].im[k] * re - x[1].re[k] * im;
            lag2.re[k] += x[2].re[k] * re + x[2].im[k] * im;
            lag2.im[k] += x[2].im[k] * re - x[2].re[k] * im;
        }
    }
    return sums;
}

// 4.6.18.6.2: the covariance method.
Predictor SolvePredictor(const LowBand& low, const std::array<CoreRow, 3>& sums, int k) {
    constexpr float kRelaxation = 0.99999905F;
    constexpr float kUnstable = 16;
    const size_t last = low.size() - 1;
    const Complex lag1(sums[1].re[k], sums[1].im[k]);
    const float phi22 = sums[0].re[k] + std::norm(At(low[0], k));
    const float phi11 = sums[0].re[k] + std::norm(At(low[last - 1], k));
    const Complex phi12 = lag1 + At(low[1], k) * std::conj(At(low[0], k));
    const Complex phi01 = lag1 + At(low[last], k) * std::conj(At(low[last - 1], k));
    const Complex phi02 = Complex(sums[2].re[k], sums[2].im[k]) + At(low[2], k) * std::conj(At(low[0], k));

    Predictor predictor;
    // For a pure tone the two products are nearly equal. The relaxation keeps their difference
    // slightly above zero, so the division stays usable.
    const float determinant = phi22 * phi11 - kRelaxation * std::norm(phi12);
    // A silent subband has determinant 0 and keeps zero taps.
    if (determinant != 0) predictor.second = (phi01 * phi12 - phi02 * phi11) / determinant;
    if (phi11 > 0) {
        // Builds on the second tap, which therefore has to be solved first.
        predictor.first = -(phi01 + predictor.second * std::conj(phi12)) / phi11;
        predictor.reflection = std::clamp(-phi01.real() / phi11, -1.0F, 1.0F);
    }
    // The norm is a squared magnitude, so a tap of magnitude 4 or more drops both taps. The
    // reflection coefficient survives for the aliasing estimate.
    if (std::norm(predictor.first) < kUnstable && std::norm(predictor.second) < kUnstable) return predictor;
    return {.reflection = predictor.reflection};
}

// Figure 4.53: a tone near the border of two subbands shows in the signs of their reflection coefficients.
SubbandValues AliasingDegrees(std::span<const Predictor> predictors) {
    SubbandValues degrees{};
    for (int k = 2; k < std::ssize(predictors); ++k) {
        const float sign = k % 2 == 0 ? 1 : -1;
        // The sign that hints at aliasing alternates: negative in even subbands, positive in odd
        // ones.
        if (sign * predictors[k].reflection >= 0) continue;
        const float below = predictors[k - 1].reflection;
        const bool opposed = k > 2 && sign * predictors[k - 2].reflection > 0;
        if (sign * below < 0) degrees[k] = 1;
        // With reflections 0.5, -0.6 and -0.5 in subbands 2 to 4, subband 4 gets degree 1 and
        // subband 3 gets 1 - 0.36 = 0.64. Were the middle one +0.6, subband 4 would get the 0.64.
        if (opposed) degrees[sign * below < 0 ? k - 1 : k] = 1 - below * below;
    }
    return degrees;
}

// `first` and `second` are the filter's taps, by target subband.
void CopyUp(const Row* source, const Row& first, const Row& second, const Patch& patch, int target,
            Row& __restrict out) {
    for (int i = 0; i < patch.width; ++i) {
        const int from = patch.source + i;
        const int k = target + i;
        // source[2] is the current slot, source[1] and source[0] the two before it.
        out.re[k] = source[2].re[from] + first.re[k] * source[1].re[from] - first.im[k] * source[1].im[from] +
                    second.re[k] * source[0].re[from] - second.im[k] * source[0].im[from];
        out.im[k] = source[2].im[from] + first.re[k] * source[1].im[from] + first.im[k] * source[1].re[from] +
                    second.re[k] * source[0].im[from] + second.im[k] * source[0].re[from];
    }
}

}  // namespace

void HfGenerator::UpdateChirpFactors(int noiseBands, const ChannelData& data) {
    // Table 4.175, by the previous and the current inverse filtering mode.
    constexpr float kNewBandwidth[4][4] = {
        {0, 0.6F, 0.9F, 0.98F}, {0.6F, 0.75F, 0.9F, 0.98F}, {0, 0.75F, 0.9F, 0.98F}, {0, 0.75F, 0.9F, 0.98F}};
    for (int band = 0; band < noiseBands; ++band) {
        const float target = kNewBandwidth[previousModes_[band]][data.inverseFiltering[band]];
        // A falling factor moves more slowly than a rising one. From 0.9 towards 0 it goes to
        // 0.225, then 0.05625, and then 0.0140625, which is below the threshold and becomes 0.
        const float weight = target < chirpFactors_[band] ? 0.75F : 0.90625F;
        const float factor = weight * target + (1 - weight) * chirpFactors_[band];
        chirpFactors_[band] = factor < 0.015625F ? 0 : factor;
        previousModes_[band] = data.inverseFiltering[band];
    }
}

void HfGenerator::Generate(const FrequencyTables& tables, const ChannelData& data, const LowBand& low, HighBand& high,
                           SubbandValues* aliasing) {
    UpdateChirpFactors(BandCount(tables.noise), data);
    // Patches may draw only on subbands below this one, since no others get a predictor.
    const int sources = tables.master.front();
    const std::array<CoreRow, 3> sums = Correlate(low, sources);
    std::array<Predictor, kCoreSubbands> predictors;
    for (int k = 0; k < sources; ++k) predictors[k] = SolvePredictor(low, sums, k);
    const SubbandValues degrees =
        aliasing != nullptr ? AliasingDegrees(std::span(predictors).first(sources)) : SubbandValues{};

    Row first;
    Row second;
    // Runs on across the patches, so each starts where the last one ended.
    int k = tables.FirstSubband();
    int noiseBand = 0;
    for (const Patch& patch : tables.patches) {
        const int target = k;
        for (int from = patch.source; from < patch.source + patch.width; ++from, ++k) {
            while (tables.noise[noiseBand + 1] <= k) ++noiseBand;
            const float chirp = chirpFactors_[noiseBand];
            first.re[k] = chirp * predictors[from].first.real();
            first.im[k] = chirp * predictors[from].first.imag();
            // The second tap reaches back two slots and takes the factor twice: 0.9 scales the
            // taps by 0.9 and 0.81. A factor of 0 gives a plain copy.
            second.re[k] = chirp * chirp * predictors[from].second.real();
            second.im[k] = chirp * chirp * predictors[from].second.imag();
            // The first subband of a patch has no neighbour from the same run below it, so its
            // entry stays as the caller left it.
            if (aliasing != nullptr && k > target) (*aliasing)[k] = degrees[from];
        }
        for (int slot = data.grid.Start(); slot < data.grid.End(); ++slot) {
            // The low band starts two slots early, so low[slot] is already the oldest row the
            // filter needs.
            CopyUp(&low[slot], first, second, patch, target, high[slot]);
        }
    }
}

}  // namespace qre::aac::sbr
