// The encoder's counterparts of H.264 8.5: the forward integer transforms of a prediction error, and quantisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/h264/sample.h"

namespace primitives::h264 {

/// Turns the coefficient c at `scan[i]` into the level sign(c) * ((|c| * factor[i] + rounding) >> shift).
template <int kCount>
struct Quantiser {
    alignas(32) std::array<int32_t, kCount> scan{};
    alignas(32) std::array<int32_t, kCount> factor{};  ///< In scan order; below 2^15.
    /// In raster order: the largest magnitude that still gives the level 0.
    alignas(32) std::array<int16_t, kCount> deadZone{};
    int rounding = 0;
    int shift = 0;
};

/// What quantisation made of a block.
struct LevelSummary {
    uint64_t significant = 0;  ///< Bit i: the level at scan position i is not 0.
    bool hasLarge = false;     ///< A level's magnitude is above 1.
};

/// Coefficients are in raster order, levels in scan order. Strides count samples.
template <class Sample>
struct ForwardTransformKernels {
    using Transform = void (*)(const Sample* source, ptrdiff_t sourceStride, const Sample* prediction,
                               ptrdiff_t predictionStride, Coefficient<Sample>* coefficients);

    Transform transform4x4;
    Transform transform8x8;
    /// Transforms the four 4x4 blocks of an 8x8 area, one after the other. Bit n of the result is clear if
    /// `quantiser` would leave block n without levels.
    unsigned (*transformFour4x4)(const Sample* source, ptrdiff_t sourceStride, const Sample* prediction,
                                 ptrdiff_t predictionStride, Coefficient<Sample>* coefficients,
                                 const Quantiser<16>& quantiser);
    LevelSummary (*quantise4x4)(const Coefficient<Sample>* coefficients, const Quantiser<16>& quantiser,
                                int32_t* levels);
    LevelSummary (*quantise8x8)(const Coefficient<Sample>* coefficients, const Quantiser<64>& quantiser,
                                int32_t* levels);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const ForwardTransformKernels<Sample>& ForwardTransform(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2ForwardTransform(ForwardTransformKernels<uint8_t>& kernels);

}  // namespace primitives::h264
