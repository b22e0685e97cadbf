// The inner loops of MPEG audio's filter banks, which all work on rows of 32 values.
#pragma once

#include <cstddef>

#include "primitives/cpu.h"

namespace primitives {

inline constexpr int kSubbandRow = 32;

struct SubbandKernels {
    /// The product of `left`, `rows` x `inner`, and `right`, `inner` x 32. `rows` is a multiple of 3.
    void (*multiply)(const float* left, int rows, int inner, const float* right, float* out, ptrdiff_t outStride);
    /// Adds samples[m x `stride` + i] x window[64 m + i], for m from 0 to 7, to each of the 32 sums[i].
    void (*addWindowed)(const float* samples, ptrdiff_t stride, const float* window, float* sums);
};

/// The fastest kernels that `level` allows. The levels agree to rounding.
const SubbandKernels& Subbands(CpuLevel level = SelectedCpuLevel());

extern const SubbandKernels kAvx2Subbands;

}  // namespace primitives
