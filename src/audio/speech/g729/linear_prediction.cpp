/*
 * Converts between the forms of a tenth-order linear predictor and supplies the high-pass filter
 * around the codec. updatePrediction derives A(z) from an autocorrelation, filterToLsp finds its
 * line spectral pairs as roots on the unit circle, and lspToFilter multiplies those roots back
 * into A(z). The conversions keep no state, but a HighPassFilter remembers two inputs and two
 * outputs, so each signal needs its own object and must pass through it in order.
 */
#include "audio/speech/g729/linear_prediction.h"

#include <numbers>
#include <numeric>

namespace dazud::codecs::speech {
namespace {

constexpr double kLargestReflection = 32750.0 / 32768;
constexpr int kHalfOrder = kLpOrder / 2;
constexpr int kGridSteps = 50;
constexpr int kBisections = 2;

// The first half of a symmetric polynomial of degree 10.
using HalfPolynomial = std::array<double, kHalfOrder + 1>;

// Falls from almost 1 at index 0 to almost -1 at index 50, so the later of two grid points is the
// lower end of the interval.
double gridPoint(int index) {
    constexpr double kEdge = 32760.0 / 32768;
    return std::clamp(std::cos(std::numbers::pi * index / kGridSteps), -kEdge, kEdge);
}

// The polynomial on the unit circle at x = cos w, as a Chebyshev series.
double evaluate(const HalfPolynomial& f, double x) {
    // Clenshaw's recurrence; the leading coefficient f[0] is taken to be 1 and never read.
    double newer = 1;
    double older = 0;
    for (int i = 1; i < kHalfOrder; ++i) {
        const double next = 2 * x * newer - older + f[i];
        older = newer;
        newer = next;
    }
    return x * newer - older + f[kHalfOrder] / 2;
}

std::optional<double> findRoot(const HalfPolynomial& f, double low, double high) {
    double atLow = evaluate(f, low);
    double atHigh = evaluate(f, high);
    // A zero exactly at an end counts as a root.
    if (atLow * atHigh > 0) return std::nullopt;
    for (int i = 0; i < kBisections; ++i) {
        const double middle = (low + high) / 2;
        const double atMiddle = evaluate(f, middle);
        if (atLow * atMiddle <= 0) {
            high = middle;
            atHigh = atMiddle;
        } else {
            low = middle;
            atLow = atMiddle;
        }
    }
    // Two halvings leave a quarter of the interval, and a straight line gives the rest. The ends
    // never have the same sign, so equal values are both zero and would divide 0 by 0.
    return atHigh == atLow ? low : low - atLow * (high - low) / (atHigh - atLow);
}

// The product of (1 - 2 q z^-1 + z^-2) over every other LSP q.
LpFilter expandRoots(const Lsp& lsp, int first) {
    LpFilter product{1};
    for (int root = first; root < kLpOrder; root += 2) {
        // Runs downwards because each step needs the lower coefficients from before this factor.
        for (int i = kLpOrder; i >= 2; --i) product[i] += product[i - 2] - 2 * lsp[root] * product[i - 1];
        product[1] -= 2 * lsp[root];
    }
    return product;
}

}  // namespace

void updatePrediction(const Autocorrelation& r, Prediction& prediction) {
    prediction.residualEnergy = 0;
    Prediction next{.residualEnergy = r[0]};
    for (int order = 1; order <= kLpOrder; ++order) {
        double correlation = 0;
        for (int j = 0; j < order; ++j) correlation += next.filter[j] * r[order - j];
        // Also catches silence: with r[0] = 0 both sides are 0, and the division below is never
        // reached.
        if (std::abs(correlation) >= kLargestReflection * next.residualEnergy) return;

        const double reflection = -correlation / next.residualEnergy;
        // The update reads the old coefficients in reverse order, so it needs a copy. At j = order
        // it reads the leading 1, which makes the new last coefficient the reflection itself.
        const LpFilter lower = next.filter;
        for (int j = 1; j <= order; ++j) next.filter[j] += reflection * lower[order - j];
        next.residualEnergy *= 1 - reflection * reflection;
        if (order == 2) next.secondReflection = reflection;
    }
    prediction = next;
}

double filteredEnergy(const LpFilter& filter, const Autocorrelation& r) {
    double energy = 0;
    for (int lag = 0; lag <= kLpOrder; ++lag) {
        const double correlation = std::inner_product(filter.begin() + lag, filter.end(), filter.begin(), 0.0);
        // Lags other than 0 count twice, for the equal term at the negative lag.
        energy += (lag == 0 ? 1 : 2) * correlation * r[lag];
    }
    return energy;
}

Lsp filterToLsp(const LpFilter& filter) {
    HalfPolynomial sum{1};
    HalfPolynomial difference{1};
    for (int i = 1; i <= kHalfOrder; ++i) {
        // Dividing out the fixed roots at z = -1 and z = 1 leaves two symmetric polynomials of
        // degree 10, so half of the coefficients is enough.
        sum[i] = filter[i] + filter[kLpOrder + 1 - i] - sum[i - 1];
        difference[i] = filter[i] - filter[kLpOrder + 1 - i] + difference[i - 1];
    }

    // The roots of the two polynomials alternate.
    Lsp lsp{};
    int found = 0;
    double high = gridPoint(0);
    for (int step = 1; step <= kGridSteps && found < kLpOrder; ++step) {
        const double low = gridPoint(step);
        const std::optional<double> root = findRoot(found % 2 == 0 ? sum : difference, low, high);
        // After a hit the search goes on from the root itself with the other polynomial, so a
        // second root within the same grid step is still found.
        high = root.value_or(low);
        if (root) lsp[found++] = *root;
    }
    return found == kLpOrder ? lsp : kInitialLsp;
}

LpFilter lspToFilter(const Lsp& lsp) {
    const LpFilter sum = expandRoots(lsp, 0);
    const LpFilter difference = expandRoots(lsp, 1);
    LpFilter filter{1};
    // Puts the two fixed roots back and takes the mean of both polynomials.
    for (int i = 1; i <= kLpOrder; ++i) filter[i] = (sum[i] + sum[i - 1] + difference[i] - difference[i - 1]) / 2;
    return filter;
}

Lsf lspToLsf(const Lsp& lsp, double unitsPerRadian) {
    Lsf lsf{};
    // roundToSample saturates at 32767, so an angle of pi fits only up to about 10430 units per
    // radian.
    std::ranges::transform(lsp, lsf.begin(), [=](double q) { return roundToSample(std::acos(q) * unitsPerRadian); });
    return lsf;
}

Lsp lsfToLsp(const Lsf& lsf, double unitsPerRadian) {
    Lsp lsp{};
    std::ranges::transform(lsf, lsp.begin(), [=](int32_t w) { return std::cos(w / unitsPerRadian); });
    return lsp;
}

int16_t HighPassFilter::filter(double sample) {
    const double output =
        gain_ * (sample - 2 * inputs_[0] + inputs_[1]) + feedback_[0] * outputs_[0] + feedback_[1] * outputs_[1];
    // The memory has 16 fractional bits, as in fixed point; that also keeps it from decaying into denormals.
    constexpr double kResolution = 65536;
    // The memories move on only after `output` has been computed from the old ones. They keep the
    // unsaturated value, so clipping affects just the returned sample.
    pushNewest(inputs_, sample);
    pushNewest(outputs_, std::round(output * kResolution) / kResolution);
    return roundToSample(output);
}

}  // namespace dazud::codecs::speech
