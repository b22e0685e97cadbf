// Band-limited interpolation at a fixed ratio of two sample rates, with a Kaiser-windowed sinc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/aligned_vector.h"
#include "primitives/cpu.h"

namespace primitives {

struct FirKernels {
    /// The sum of products. `taps` is aligned to 32 bytes and `count` is a multiple of 32.
    float (*dot)(const float* taps, const float* samples, int count);
};

/// The fastest kernels that `level` allows. The levels agree to rounding.
const FirKernels& Fir(CpuLevel level = SelectedCpuLevel());

extern const FirKernels kAvx2Fir;

class PolyphaseFilter {
public:
    struct Design {
        int inputRate;
        int outputRate;
        int length;      ///< in input samples; a multiple of 32
        double rollOff;  ///< where the pass band ends, as a fraction of the lower Nyquist frequency
        double kaiserAlpha;
    };

    /// A place between input samples. It is exact, so a long stream does not drift.
    struct Position {
        int64_t index = 0;
        int64_t fraction = 0;  ///< in a unit of the filter's own
    };

    explicit PolyphaseFilter(const Design& design);

    /// Computes the output samples from `position` up to input sample `end`, `stride` floats apart, moves `position`
    /// on to the next, and returns their number. Reads half the filter's length on either side of each position.
    size_t Resample(const float* input, int64_t end, Position& position, float* output, ptrdiff_t stride) const;

private:
    [[nodiscard]] float Interpolate(const float* samples, int64_t fraction) const;

    const FirKernels& kernels_ = Fir();
    int length_;
    int64_t fractions_;  // per input sample
    int64_t step_;       // from one output sample to the next, in fractions
    int64_t phases_;     // per input sample in `taps_`, which has one more row for the next sample
    platform::AlignedVector<float> taps_;
};

}  // namespace primitives
