/*
 * Works out, for one axis, which source samples each target sample draws on and with what integer
 * weights. The constructor turns pixel extents into sample extents, places each target centre
 * among the source samples, evaluates the chosen kernel around it and has Quantise turn the real
 * weights into taps. Where the kernel reaches beyond an edge, its weight is added to that of the
 * edge sample.
 */
#include "primitives/picture/resize_taps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "primitives/picture/resize_kernels.h"

namespace primitives::picture {
namespace {

constexpr double kLanczosLobes = 3;

double Sinc(double x) {
    return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Expects `x` to be 0 or more. Halfway between two samples the four weights are -0.0625, 0.5625,
// 0.5625 and -0.0625.
double CatmullRom(double x) {
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    return x < 2 ? ((-0.5 * x + 2.5) * x - 4) * x + 2 : 0;
}

// An interpolation kernel, stretched to `scale` source samples a unit.
struct Kernel {
    double Radius() const {
        switch (method) {
            case Interpolation::Linear: return scale;
            case Interpolation::Cubic: return 2 * scale;
            // When enlarging, `scale` is 1 and this method gives the same weights as Linear.
            case Interpolation::SuperSampling: return (scale + 1) / 2;
            case Interpolation::Lanczos: return kLanczosLobes * scale;
            default: return 0.5;
        }
    }

    double operator()(double distance) const {
        const double x = distance / scale;
        switch (method) {
            case Interpolation::Linear: return std::max(0.0, 1 - x);
            case Interpolation::Cubic: return CatmullRom(x);
            case Interpolation::SuperSampling: return std::clamp(Radius() - distance, 0.0, 1.0);  // The area covered.
            case Interpolation::Lanczos: return x < kLanczosLobes ? Sinc(x) * Sinc(x / kLanczosLobes) : 0;
            default: return 1;
        }
    }

    Interpolation method;
    double scale;
};

// Pixels 3 to 6 with a divisor of 2 touch samples 1 to 3.
Extent SamplesOf(Extent pixels, int divisor) {
    const int start = pixels.start / divisor;
    return {start, (pixels.start + pixels.size - 1) / divisor + 1 - start};
}

// Rounds the running sum, so that the taps add up exactly and a flat picture stays as it is.
void Quantise(const std::vector<double>& exact, int16_t* taps) {
    // Three equal weights become 5461, 5462 and 5461, which add up to 16384.
    const double unit = (1 << kTapBits) / std::accumulate(exact.begin(), exact.end(), 0.0);
    double sum = 0;
    long given = 0;
    for (const double weight : exact) {
        sum += weight;
        *taps = static_cast<int16_t>(std::lround(sum * unit) - given);
        given += *taps++;
    }
}

}  // namespace

Interpolation InterpolationFromCode(int code) {
    using enum Interpolation;
    const auto method = static_cast<Interpolation>(code);
    return method == Linear || method == Cubic || method == SuperSampling || method == Lanczos ? method : Nearest;
}

ResizeTaps::ResizeTaps(Extent sourcePixels, Extent targetPixels, int divisor, Interpolation method, int group)
    : source(SamplesOf(sourcePixels, divisor)), target(SamplesOf(targetPixels, divisor)) {
    const double step = static_cast<double>(sourcePixels.size) / targetPixels.size;
    // The shift, in samples, left over when an extent starts inside a subsampled sample: from
    // pixel 0 to pixel 1, with a divisor of 2 and a step of 1, it is (0 - 1) / 2 = -0.5.
    const double origin = (sourcePixels.start % divisor - targetPixels.start % divisor * step) / divisor;
    isCopy = step == 1 && origin == 0;

    // For a copy, Nearest yields a single tap of full weight, so this axis passes through
    // unchanged even if the other is resized. The scale stays at 1 or more, as a narrower kernel
    // could miss the samples around a centre.
    const Kernel kernel{isCopy ? Interpolation::Nearest : method, std::max(step, 1.0)};
    const int span = static_cast<int>(std::ceil(2 * kernel.Radius()));
    const int used = std::min(span, source.size);
    // The taps added by rounding up keep the 0 that `resize` gives them.
    tapCount = (used + group - 1) / group * group;
    starts.resize(target.size);
    weights.resize(static_cast<size_t>(target.size) * tapCount);

    std::vector<double> exact;
    for (int i = 0; i < target.size; ++i) {
        // Halving 8 samples with Linear centres target 0 at 0.5, where samples -1 to 2 weigh 0.25,
        // 0.75, 0.75 and 0.25. Sample -1 counts as sample 0, which gives 1, 0.75, 0.25 and 0, or
        // taps of 8192, 6144, 2048 and 0.
        const double centre = origin + (i + 0.5) * step - 0.5;
        const int first = static_cast<int>(std::floor(centre - kernel.Radius())) + 1;
        // Near the far end the window moves back, so that all `used` taps stay inside the source.
        starts[i] = std::clamp(first, 0, source.size - used);
        exact.assign(used, 0);
        for (int at = first; at < first + span; ++at) {
            exact[std::clamp(at, 0, source.size - 1) - starts[i]] += kernel(std::abs(at - centre));
        }
        Quantise(exact, &weights[static_cast<size_t>(i) * tapCount]);
    }
}

}  // namespace primitives::picture
