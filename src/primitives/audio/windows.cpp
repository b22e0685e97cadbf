/*
 * Computes the two window shapes in double precision and rounds to float only when a value is
 * stored.
 */
#include "primitives/audio/windows.h"

#include <cmath>
#include <numbers>

namespace primitives {

// By the power series.
double BesselI0(double x) {
    double sum = 1;
    double term = 1;
    // The terms are positive and end up shrinking, so the loop stops once one is too small to
    // change a double sum. For x = 0 the first term is zero and the result is 1.
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= x * x / (4.0 * k * k);
        sum += term;
    }
    return sum;
}

platform::AlignedVector<float> SineWindow(int length) {
    platform::AlignedVector<float> window(length);
    for (int n = 0; n < length; ++n) window[n] = static_cast<float>(std::sin(std::numbers::pi * (n + 0.5) / length));
    return window;
}

platform::AlignedVector<float> KaiserBesselDerivedWindow(int length, double alpha) {
    const int half = length / 2;
    std::vector<double> sums(half + 1);
    double sum = 0;
    for (int n = 0; n <= half; ++n) {
        const double position = 2.0 * n / half - 1;
        sum += BesselI0(std::numbers::pi * alpha * std::sqrt(1 - position * position));
        sums[n] = sum;
    }

    platform::AlignedVector<float> window(length);
    for (int n = 0; n < half; ++n) {
        // The summed Kaiser window is symmetric: with `half` = 4, `sums[1]` and `sums[2]` add up
        // to the total of all five points. That makes the squares of w[n] and w[n + half] add up
        // to one.
        window[n] = static_cast<float>(std::sqrt(sums[n] / sum));
        window[length - 1 - n] = window[n];
    }
    return window;
}

}  // namespace primitives
