// Fractions for frame rates and aspect ratios.
#pragma once

#include <cstdint>

#include "codecs/media/stream_info.h"

namespace dazud::codecs {

struct Rational {
    int32_t num = 0;
    int32_t den = 0;

    bool operator==(const Rational&) const = default;
};

/// `num / den` in lowest terms or, when those exceed `max`, the nearest fraction whose terms do not. The denominator is
/// never negative. `exact`, if given, tells which of the two it is.
Rational reduceRational(int64_t num, int64_t den, int32_t max, bool* exact = nullptr);

/// The nearest fraction with terms of at most `max`. NaN gives 0/0, and a value of 2^61 or more ±1/0.
Rational doubleToRational(double value, int32_t max);

/// Takes 23.976, 29.97 and 59.94 for the NTSC rates that they stand for.
Rational frameRateToRational(double framesPerSecond);

inline double rationalToDouble(Rational value) {
    return static_cast<double>(value.num) / value.den;
}

/// Brings a positive fraction with a term above `max` into range; leaves any other as it is.
Rational clampRational(Rational value, int32_t max);

/// The shape of one pixel, in lowest terms; 0/0 without a display ratio.
Rational pixelAspectRatio(const VideoStreamInfo& info, int32_t max = INT32_MAX);

/// Puts the display ratio in lowest terms, unless the description is frozen.
void reduceDisplayRatio(VideoStreamInfo& info);

}  // namespace dazud::codecs
