// The windows of MDCT filter banks. Both are symmetric, and the squares of their two halves add up to one.
#pragma once

#include "platform/aligned_vector.h"

namespace primitives {

/// The modified Bessel function of the first kind and order 0, from which Kaiser windows are made.
double BesselI0(double x);

/// w[n] = sin(pi (n + 1/2) / length).
platform::AlignedVector<float> SineWindow(int length);

/// The Kaiser-Bessel-derived window: `alpha` is 4 or 6 in AAC and 5 in AC-3.
platform::AlignedVector<float> KaiserBesselDerivedWindow(int length, double alpha);

}  // namespace primitives
