// Motion-compensated prediction at half-sample positions, as MPEG-1, MPEG-2, MPEG-4 Visual and H.263 define it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

/// The place in a kernel table for a vector in half samples, of which only the lowest bits count.
constexpr int HalfSamplePhase(int x, int y) {
    return (x & 1) | (y & 1) << 1;
}

/// The kernels of one block width. `height` is even. A kernel reads one more column or row only if its phase needs it.
struct HalfSampleKernels {
    using Predict = void (*)(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                             int height);
    using Phases = std::array<Predict, 4>;

    /// By the rounding control of MPEG-4 and H.263: with 0 halves round up, as they always do in MPEG-2; with 1, down.
    std::array<Phases, 2> put;
    /// Replaces the target by the mean of itself and the prediction, rounding up both times.
    Phases average;
};

/// The fastest kernels that `level` allows for a `width` of 8 or 16. Every level gives the same results.
const HalfSampleKernels& HalfSample(int width, CpuLevel level = SelectedCpuLevel());

extern const std::array<HalfSampleKernels, 2> kAvx2HalfSampleKernels;

/// The table of `Block<width, phase, rounding control, average>::Predict`.
template <template <int, int, int, bool> class Block, int kWidth>
consteval HalfSampleKernels MakeHalfSampleKernels() {
    const auto phases = []<int kRounding, bool kAverage>() {
        return HalfSampleKernels::Phases{
            Block<kWidth, 0, 0, kAverage>::Predict, Block<kWidth, 1, kRounding, kAverage>::Predict,
            Block<kWidth, 2, kRounding, kAverage>::Predict, Block<kWidth, 3, kRounding, kAverage>::Predict};
    };
    return {
        {phases.template operator()<0, false>(), phases.template operator()<1, false>()},
        phases.template operator()<0, true>()
    };
}

}  // namespace primitives
