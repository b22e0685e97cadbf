/*
 * Computes power-of-two transforms with kernels picked for the CPU level. The constructors work
 * out the rotation tables once and Forward only reads them. The real transform runs the complex
 * one at half the size and then splits its bins.
 */
#include "primitives/audio/fft.h"

namespace primitives {

Fft::Fft(int size, CpuLevel level)
    : size_(size),
      kernels_(&Transforms(level)),
      roots_(MakeRotations(size, 1, [=](double n) { return n / size; })),
      laneRoots_(MakeRotations(
          size, 1, [=](double n) { return std::floor(n / kTransformLanes) * std::fmod(n, kTransformLanes) / size; })) {}

// The pointers go into this object's own tables, so they must not outlive it.
FftTables Fft::Tables() const {
    return {size_, {roots_.data(), roots_.data() + size_}, {laneRoots_.data(), laneRoots_.data() + size_}};
}

RealFft::RealFft(int size, CpuLevel level)
    : half_(size / 2), fft_(half_, level), roots_(MakeRotations(half_, 1, [=](double n) { return n / size; })) {}

// The even and odd samples go through one complex transform of half the size, whose bins k and half - k part them.
void RealFft::Forward(const float* samples, float* real, float* imaginary) const {
    for (int n = 0; n < half_; ++n) {
        real[n] = samples[2 * n];
        imaginary[n] = samples[2 * n + 1];
    }
    fft_.Forward(real, imaginary);
    // The half-size transform is periodic, so bin half_ equals bin 0. Both outputs need half_ + 1
    // places.
    real[half_] = real[0];
    imaginary[half_] = imaginary[0];

    for (int k = 0; k <= half_ / 2; ++k) {
        // Each bin of the pair needs the old values of both, so they are computed together. For k
        // = 0 they become real[0] + imaginary[0] and, in bin half_, the difference.
        const int mirror = half_ - k;
        const float evenRe = 0.5F * (real[k] + real[mirror]);
        const float evenIm = 0.5F * (imaginary[k] - imaginary[mirror]);
        const float oddRe = 0.5F * (imaginary[k] + imaginary[mirror]);
        const float oddIm = 0.5F * (real[mirror] - real[k]);
        const float turnedRe = oddRe * roots_[k] - oddIm * roots_[half_ + k];
        const float turnedIm = oddRe * roots_[half_ + k] + oddIm * roots_[k];
        real[k] = evenRe + turnedRe;
        imaginary[k] = evenIm + turnedIm;
        real[mirror] = evenRe - turnedRe;
        imaginary[mirror] = turnedIm - evenIm;
    }
}

}  // namespace primitives
