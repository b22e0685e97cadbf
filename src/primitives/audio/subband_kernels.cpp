/*
 * Computes rows of 32 float sums in plain loops and hands out, by reference, either that pair of
 * kernels or the AVX2 pair when the level is `Avx2`.
 */
#include "primitives/audio/subband_kernels.h"

#include <algorithm>
#include <array>

namespace primitives {
namespace {

void Multiply(const float* left, int rows, int inner, const float* right, float* out, ptrdiff_t outStride) {
    for (int row = 0; row < rows; ++row, left += inner, out += outStride) {
        // The sums start at zero and replace what `out` held, whereas `AddWindowed` adds to what
        // its `sums` already hold.
        std::array<float, kSubbandRow> sums{};
        for (int k = 0; k < inner; ++k) {
            for (int i = 0; i < kSubbandRow; ++i) sums[i] += left[k] * right[k * kSubbandRow + i];
        }
        std::ranges::copy(sums, out);
    }
}

void AddWindowed(const float* samples, ptrdiff_t stride, const float* window, float* sums) {
    for (int m = 0; m < 8; ++m) {
        for (int i = 0; i < kSubbandRow; ++i) sums[i] += samples[m * stride + i] * window[64 * m + i];
    }
}

constexpr SubbandKernels kPlainSubbands = {Multiply, AddWindowed};

}  // namespace

const SubbandKernels& Subbands(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2Subbands : kPlainSubbands;
}

}  // namespace primitives
