// The modified discrete cosine transform and the DCT-IV at its heart, for power-of-two sizes. An object holds only
// constants, so any thread may use it.
#pragma once

#include "platform/aligned_vector.h"
#include "primitives/audio/fft.h"

namespace primitives {

/// X[k] = scale x sum of x[n] cos(pi (n + 1/2) (k + 1/2) / size).
class Dct4 {
public:
    /// `size` is a power of two from 8 to 2 x `kMaxFftSize`.
    Dct4(int size, double scale, CpuLevel level = SelectedCpuLevel());

    /// Transforms `blocks` consecutive blocks; `out` may be `in`. Sizes up to 64 are fastest eight at a time.
    void Transform(const float* in, float* out, int blocks = 1) const;

private:
    const TransformKernels* kernels_;
    Fft fft_;
    platform::AlignedVector<float> before_;
    platform::AlignedVector<float> after_;
};

/// Between 2 x `lines` samples and `lines` coefficients, both ways as `scale` times a sum over
/// cos(pi (n + 1/2 + lines / 2) (k + 1/2) / lines). Windowing is the caller's.
class Mdct {
public:
    /// `lines` is a power of two from 8 to 2 x `kMaxFftSize`.
    Mdct(int lines, double scale, CpuLevel level = SelectedCpuLevel()) : lines_(lines), dct_(lines, scale, level) {}

    /// The two arguments must not overlap.
    void Forward(const float* samples, float* coefficients) const;
    void Inverse(const float* coefficients, float* samples) const;

private:
    int lines_;
    Dct4 dct_;
};

}  // namespace primitives
