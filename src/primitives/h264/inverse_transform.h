// H.264 8.5.10 to 8.5.14: the inverse transforms, on scaled coefficients in raster order.
#pragma once

#include <array>

#include "primitives/h264/sample.h"

namespace primitives::h264 {

/// Each adds the residual to the prediction in `block`. Values that no conforming stream has wrap around.
template <class Sample>
struct InverseTransformKernels {
    using Add = void (*)(Sample* block, ptrdiff_t stride, const Coefficient<Sample>* coefficients, int bitDepth);
    Add add4x4;
    Add addFour4x4;  ///< The four 4x4 blocks of an 8x8 square, with 16 coefficients each, in raster order.
    Add add8x8;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const InverseTransformKernels<Sample>& InverseTransform(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2InverseTransform(InverseTransformKernels<uint8_t>& kernels);
void UseAvx2InverseTransform(InverseTransformKernels<uint16_t>& kernels);

/// 8.5.10 and 8.5.11.1: transforms, in place, a matrix of DC values that is 2 or 4 wide and 2 or 4 high.
template <int kWidth, int kHeight, class Value>
void HadamardTransform(Value* matrix) {
    const auto transform = [](Value* line, int step, int length) {
        const Value sum = line[0] + line[step];
        const Value difference = line[0] - line[step];
        if (length == 2) {
            line[0] = sum;
            line[step] = difference;
            return;
        }
        const Value laterSum = line[2 * step] + line[3 * step];
        const Value laterDifference = line[2 * step] - line[3 * step];
        line[0] = sum + laterSum;
        line[step] = sum - laterSum;
        line[2 * step] = difference - laterDifference;
        line[3 * step] = difference + laterDifference;
    };
    for (int y = 0; y < kHeight; ++y) transform(matrix + y * kWidth, 1, kWidth);
    for (int x = 0; x < kWidth; ++x) transform(matrix + x, kWidth, kHeight);
}

/// 8.5.12.2 and 8.5.13: one row or column. `Value` is anything that adds, subtracts and shifts, vectors included.
template <class Value>
[[gnu::always_inline]] inline std::array<Value, 4> InverseTransformLine(const std::array<Value, 4>& d) {
    const Value e0 = d[0] + d[2];
    const Value e1 = d[0] - d[2];
    const Value e2 = (d[1] >> 1) - d[3];
    const Value e3 = d[1] + (d[3] >> 1);
    return {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
}

template <class Value>
[[gnu::always_inline]] inline std::array<Value, 8> InverseTransformLine(const std::array<Value, 8>& d) {
    const std::array<Value, 4> even = InverseTransformLine(std::array<Value, 4>{d[0], d[2], d[4], d[6]});
    const Value e1 = d[5] - d[3] - d[7] - (d[7] >> 1);
    const Value e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const Value e5 = d[7] - d[1] + d[5] + (d[5] >> 1);
    const Value e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const Value f1 = e1 + (e7 >> 2);
    const Value f3 = e3 + (e5 >> 2);
    const Value f5 = (e3 >> 2) - e5;
    const Value f7 = e7 - (e1 >> 2);
    return {even[0] + f7, even[1] + f5, even[2] + f3, even[3] + f1,
            even[3] - f1, even[2] - f3, even[1] - f5, even[0] - f7};
}

}  // namespace primitives::h264
