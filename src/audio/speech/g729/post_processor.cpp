/*
 * Sharpens the spectral peaks of a synthesised subframe, restores its level and passes it through
 * the output high-pass filter. Each call derives a zero filter and a pole filter from the same
 * prediction filter and runs the samples through both, with a tilt correction in between. The gain
 * comes in a second pass, because it needs the energy of the whole subframe. Filter memory, last
 * residual, gain and high-pass state carry over between calls, so one object serves one stream and
 * must see its subframes in order.
 */
#include "audio/speech/g729/post_processor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dazud::codecs::speech {
namespace {

constexpr double kNumeratorWeight = 0.55;
constexpr double kDenominatorWeight = 0.7;
constexpr double kTiltWeight = 0.8;
constexpr double kGainMemory = 0.9;
constexpr size_t kResponseLength = 22;

// A(z / weight)
LpFilter weighted(LpFilter filter, double weight) {
    // Coefficient k is multiplied by weight^k, so the first stays as it is: for 0.7 the factors
    // are 1, 0.7, 0.49 and so on.
    double power = 1;
    for (double& coefficient : filter) {
        coefficient *= power;
        power *= weight;
    }
    return filter;
}

// One sample through 1/A(z).
double filterAllPole(const LpFilter& filter, double input, std::array<double, kLpOrder>& memory) {
    // The memory is newest first, so its first entry, the previous output, meets coefficient 1.
    // The new output may be pushed only after the sum.
    const double output = input - std::inner_product(memory.begin(), memory.end(), filter.begin() + 1, 0.0);
    pushNewest(memory, output);
    return output;
}

// A.4.2.3: the low-pass tilt that the short-term postfilter adds, from its impulse response.
double tiltOf(const LpFilter& numerator, const LpFilter& denominator) {
    std::array<double, kResponseLength> response{};
    // The numerator followed by zeros is the zero filter's own impulse response; running it
    // through the pole filter gives the response of both, cut off at 22 samples.
    std::ranges::copy(numerator, response.begin());
    std::array<double, kLpOrder> memory{};
    for (double& sample : response) sample = filterAllPole(denominator, sample, memory);

    const double energy = std::inner_product(response.begin(), response.end(), response.begin(), 0.0);
    const double correlation = std::inner_product(response.begin() + 1, response.end(), response.begin(), 0.0);
    return std::max(kTiltWeight * correlation / energy, 0.0);
}

}  // namespace

void PostProcessor::process(const LpFilter& filter, const SynthesisBuffer& synthesis,
                            std::span<int16_t, kSubframeSamples> output) {
    const LpFilter numerator = weighted(filter, kNumeratorWeight);
    const LpFilter denominator = weighted(filter, kDenominatorWeight);
    const double tilt = tiltOf(numerator, denominator);

    std::array<double, kSubframeSamples> filtered{};
    double inputEnergy = 0;
    double outputEnergy = 0;
    for (int n = 0; n < kSubframeSamples; ++n) {
        // Reversing the coefficients puts the first on the current sample, synthesis[kLpOrder +
        // n], and the last on the oldest one.
        const double residual = std::inner_product(numerator.rbegin(), numerator.rend(), synthesis.begin() + n, 0.0);
        filtered[n] = filterAllPole(denominator, residual - tilt * lastResidual_, filterMemory_);
        lastResidual_ = residual;
        inputEnergy += synthesis[kLpOrder + n] * synthesis[kLpOrder + n];
        outputEnergy += filtered[n] * filtered[n];
    }

    // A.4.2.4: the gain glides to the value that restores the level.
    if (outputEnergy == 0) gain_ = 0;
    const double targetGain = outputEnergy == 0 ? 0 : std::sqrt(inputEnergy / outputEnergy);
    for (int n = 0; n < kSubframeSamples; ++n) {
        // Each sample covers a tenth of the remaining distance: from 1 towards 2, the gain goes to
        // 1.1, then 1.19. This avoids a step at the subframe border.
        gain_ = kGainMemory * gain_ + (1 - kGainMemory) * targetGain;
        output[n] = highPass_.filter(gain_ * filtered[n]);
    }
}

}  // namespace dazud::codecs::speech
