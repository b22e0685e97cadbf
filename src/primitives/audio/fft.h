// Fast Fourier transforms of power-of-two sizes. An object holds only constants, so any thread may use it.
#pragma once

#include <cmath>
#include <numbers>

#include "platform/aligned_vector.h"
#include "primitives/audio/transform_kernels.h"
#include "primitives/cpu.h"

namespace primitives {

/// X[k] = sum of x[n] exp(-2 pi i n k / size), unscaled.
class Fft {
public:
    /// `size` is a power of two from 2 to `kMaxFftSize`.
    explicit Fft(int size, CpuLevel level = SelectedCpuLevel());

    /// Transforms `size` complex values in place. With the two arguments exchanged it is the unscaled inverse.
    void Forward(float* real, float* imaginary) const { kernels_->fft(Tables(), real, imaginary); }

    FftTables Tables() const;

private:
    int size_;
    const TransformKernels* kernels_;
    platform::AlignedVector<float> roots_;
    platform::AlignedVector<float> laneRoots_;
};

/// The same transform of real input.
class RealFft {
public:
    /// `size` is a power of two from 4 to 2 x `kMaxFftSize`.
    explicit RealFft(int size, CpuLevel level = SelectedCpuLevel());

    /// Takes `size` samples and gives bins 0 to `size` / 2, both included.
    void Forward(const float* samples, float* real, float* imaginary) const;

private:
    int half_;
    Fft fft_;
    platform::AlignedVector<float> roots_;
};

/// `scale` x exp(-2 pi i turns(n)) for n below `count`: the real parts, then the imaginary ones.
template <class Turns>
platform::AlignedVector<float> MakeRotations(int count, double scale, Turns turns) {
    platform::AlignedVector<float> table(2 * static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        const double angle = -2 * std::numbers::pi * turns(static_cast<double>(n));
        table[n] = static_cast<float>(scale * std::cos(angle));
        table[count + n] = static_cast<float>(scale * std::sin(angle));
    }
    return table;
}

}  // namespace primitives
