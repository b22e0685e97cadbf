// ITU-T G.729, 3.2 and A.3.2: the linear prediction that describes the frequency content of background noise.
//
// The filters are computed in floating point, so results are close to the Recommendation's but not bit-exact.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "audio/speech/fixed_point.h"

namespace dazud::codecs::speech {

inline constexpr int kLpOrder = 10;
inline constexpr int kSubframeSamples = 40;

/// The coefficients of A(z), starting with 1.
using LpFilter = std::array<double, kLpOrder + 1>;
/// Line spectral pairs: the cosines of the line spectral frequencies, falling.
using Lsp = std::array<double, kLpOrder>;
/// Line spectral frequencies, rising, in integer units that the user names.
using Lsf = std::array<int32_t, kLpOrder>;
/// Lags 0 to 12: the voice detector looks at two more than the prediction.
using Autocorrelation = std::array<double, kLpOrder + 3>;

inline constexpr Lsp kInitialLsp = [] {
    Lsp lsp = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
    for (double& cosine : lsp) cosine /= 32768;
    return lsp;
}();

struct Prediction {
    LpFilter filter{1};
    double secondReflection = 0;
    double residualEnergy = 0;
};

/// The Levinson-Durbin recursion. Where that is unstable, `prediction` keeps its filter, with no residual energy.
void updatePrediction(const Autocorrelation& r, Prediction& prediction);

/// The energy that is left when a signal with the autocorrelation `r` passes through A(z).
double filteredEnergy(const LpFilter& filter, const Autocorrelation& r);

/// A.3.2.3. Gives kInitialLsp if the search misses a root.
Lsp filterToLsp(const LpFilter& filter);

/// 3.2.6
LpFilter lspToFilter(const Lsp& lsp);

Lsf lspToLsf(const Lsp& lsp, double unitsPerRadian);
Lsp lsfToLsp(const Lsf& lsf, double unitsPerRadian);

inline int16_t roundToSample(double value) {
    return saturate16(std::llround(value));
}

/// Moves the entries of `history` on by one and puts `newest` first.
template <class T, size_t N>
void pushNewest(std::array<T, N>& history, const T& newest) {
    std::shift_right(history.begin(), history.end(), 1);
    history.front() = newest;
}

/// The second-order high-pass filters around the codec, which works at half the scale of its PCM.
class HighPassFilter {
public:
    /// 3.1: cuts at 140 Hz and halves.
    static constexpr HighPassFilter preProcessing() { return {1899.0 / 4096, 7807.0 / 4096, -3733.0 / 4096}; }
    /// 4.2.5: cuts at 100 Hz and doubles.
    static constexpr HighPassFilter postProcessing() { return {2 * 7699.0 / 8192, 15836.0 / 8192, -7667.0 / 8192}; }

    int16_t filter(double sample);

private:
    constexpr HighPassFilter(double gain, double feedback1, double feedback2)
        : gain_(gain), feedback_{feedback1, feedback2} {}

    double gain_;
    std::array<double, 2> feedback_;
    std::array<double, 2> inputs_{};
    std::array<double, 2> outputs_{};
};

}  // namespace dazud::codecs::speech
