// The inverse transforms of VC-1 (SMPTE 421M Annex A), and the way of their results into a picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives::vc1 {

/// Width by height; the values are those of TTFRM.
enum class TransformType : uint8_t { k8x8, k8x4, k4x8, k4x4 };

/// The basis functions of the eight-point and of the four-point transform, by frequency.
inline constexpr int16_t kBasis8[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12}, {16, 15, 9, 4, -4, -9, -15, -16},     {16, 6, -6, -16, -16, -6, 6, 16},
    {15, -4, -16, -9, 9, 16, 4, -15}, {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6}, {4, -9, 15, -16, 16, -15, 9, -4},
};
inline constexpr int16_t kBasis4[4][4] = {{17, 17, 17, 17}, {22, 10, -10, -22}, {17, -17, -17, 17}, {10, -22, 22, -10}};

template <int kPoints>
static constexpr int Basis(int frequency, int position) {
    return kPoints == 8 ? kBasis8[frequency][position] : kBasis4[frequency][position];
}

/// Coefficients are rows of eight whatever the transform's width, and the transforms leave them all zero.
struct InverseTransformKernels {
    /// Turns the levels of an 8x8 block into coefficients: level * `step`, and `deadZone` further from zero.
    void (*dequantize)(int16_t* levels, int step, int deadZone);
    /// By `TransformType`: adds the residual to the prediction.
    std::array<void (*)(uint8_t* block, ptrdiff_t stride, int16_t* coefficients), 4> add;
    /// The same when only the first coefficient is not zero.
    std::array<void (*)(uint8_t* block, ptrdiff_t stride, int dc), 4> addDc;
    /// `add` of an 8x8 block whose coefficients below its first four rows are zero.
    void (*addTopRows8x8)(uint8_t* block, ptrdiff_t stride, int16_t* coefficients);
    /// The unclipped samples of an intra block.
    void (*transform8x8)(int16_t* samples, ptrdiff_t stride, int16_t* coefficients);
    /// Writes an even number of `rows` of eight such samples, with `offset` added, into a picture.
    void (*putRows)(uint8_t* block, ptrdiff_t stride, const int16_t* samples, ptrdiff_t sampleStride, int rows,
                    int offset);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const InverseTransformKernels& InverseTransform(CpuLevel level = SelectedCpuLevel());

extern const InverseTransformKernels kAvx2InverseTransformKernels;

/// Every sample of a residual that has only the coefficient `dc`.
template <int kWidth, int kHeight>
static constexpr int FlatResidual(int dc) {
    return (Basis<kHeight>(0, 0) * static_cast<int16_t>((Basis<kWidth>(0, 0) * dc + 4) >> 3) + 64) >> 7;
}

}  // namespace primitives::vc1
