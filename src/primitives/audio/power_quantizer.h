// The power-law quantiser of AAC and MPEG audio Layer III. At gain s a line x becomes
// q = floor(|x|^(3/4) 2^(-3s/16) + 0.4054), and comes back as q^(4/3) 2^(s/4). "Powers" are the values |x|^(3/4).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace primitives {

/// The sum of squares.
float Energy(std::span<const float> values);

/// Writes the power of each line.
void RaiseToThreeQuarters(std::span<const float> lines, float* powers);

/// `magnitude`^(4/3).
float RaiseToFourThirds(int magnitude);

/// What a power is multiplied by at `gain`.
inline float StepFactor(int gain) {
    return std::exp2(-3.0F / 16 * static_cast<float>(gain));
}

/// What a value's 4/3 power is multiplied by to give the line back.
inline float StepSize(int gain) {
    return std::exp2(static_cast<float>(gain) / 4);
}

inline constexpr float kQuantizerRounding = 0.4054F;

/// The quantised magnitude, saturated to 16 bits.
inline int QuantizePower(float power, float stepFactor) {
    return static_cast<int>(std::min(power * stepFactor + kQuantizerRounding, float{INT16_MAX}));
}

/// Quantises `powers` and gives each value the sign of its line. No product may reach 2^31.
void QuantizeLines(std::span<const float> powers, const float* lines, float stepFactor, int16_t* values);

struct GainBounds {
    int lowest = 0;   ///< the finest gain at which no value is too large to code
    int highest = 0;  ///< a gain at which every value is 0
};

/// The bounds, held within `range`, of lines whose largest power is given. Silence gives `range.lowest` for both.
GainBounds CalcGainBounds(float largestPower, int largestMagnitude, GainBounds range);

/// The gain, held within `bounds`, at which the quantisation noise of `lines` is expected to be `allowedNoise`, which
/// must be positive.
int EstimateGain(std::span<const float> lines, float allowedNoise, GainBounds bounds);

struct BandNoise {
    float error = 0;  ///< sum of squares
    int largest = 0;  ///< quantised magnitude
    int zeros = 0;    ///< lines that vanish
};

/// Quantises `powers` with `stepFactor`, reconstructs with `stepSize` and compares the result with `lines`.
BandNoise CalcBandQuantError(std::span<const float> powers, const float* lines, float stepFactor, float stepSize);

inline BandNoise CalcBandQuantError(std::span<const float> powers, const float* lines, int gain) {
    return CalcBandQuantError(powers, lines, StepFactor(gain), StepSize(gain));
}

}  // namespace primitives
