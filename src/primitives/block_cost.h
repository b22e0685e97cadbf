// Measures of how much two blocks of samples differ, for the motion searches and mode decisions of the encoders.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

inline constexpr int kBlockShapeCount = 16;

/// The place in a kernel table of a block whose width and height are each 2, 4, 8 or 16.
constexpr int BlockShape(int width, int height) {
    return 4 * std::countr_zero(static_cast<unsigned>(width)) + std::countr_zero(static_cast<unsigned>(height)) - 5;
}

/// `Sample` is `uint8_t`, or `uint16_t` for up to 12 bits. Strides count samples; nothing needs to be aligned.
template <class Sample>
struct BlockCostKernels {
    using Cost = int (*)(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB);
    using SquaredError = int64_t (*)(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB);
    using ManyCosts = void (*)(const Sample* source, ptrdiff_t sourceStride, const Sample* const* candidates,
                               ptrdiff_t candidateStride, int count, int* costs);

    /// The sum of absolute differences.
    std::array<Cost, kBlockShapeCount> sad;
    /// The SADs of one source block against `count` candidates; faster than as many calls of `sad`.
    std::array<ManyCosts, kBlockShapeCount> sadOfMany;
    /// The same, where candidate i is the rounded average of the blocks at `candidates[2i]` and `candidates[2i + 1]`.
    std::array<ManyCosts, kBlockShapeCount> sadOfManyAverages;
    /// By step, for steps of 1, 2, 3, 4 and 8 and otherwise null: the SADs of a 16x16 block against the eight that lie
    /// a step from `centre` in one direction or both, clockwise from the upper left one.
    std::array<
        void (*)(const Sample* source, ptrdiff_t sourceStride, const Sample* centre, ptrdiff_t stride, int* costs), 9>
        sadAround16x16;
    /// The same for the eight blocks a quarter sample away in H.264: `right` and `below` are the blocks half a sample
    /// from `centre`, and a quarter sample is the average of the two nearest half or full ones.
    void (*sadOfQuartersAround16x16)(const Sample* source, ptrdiff_t sourceStride, const Sample* centre,
                                     const Sample* right, const Sample* below, ptrdiff_t stride, int* costs);
    /// Half the sum of the absolute 4x4 Hadamard coefficients of the difference. Blocks with a side of 2 take 2x2
    /// transforms and are not halved.
    std::array<Cost, kBlockShapeCount> satd;
    /// A quarter of the sum of the absolute 8x8 Hadamard coefficients of the difference of two 8x8 blocks.
    Cost hadamard8x8;
    /// The sum of squared differences.
    std::array<SquaredError, kBlockShapeCount> ssd;
    /// The sum of the distances of a 16x16 block's samples from their rounded mean.
    int (*deviation16x16)(const Sample* block, ptrdiff_t stride);
    /// How many of the top-left 15x15 samples of a 16x16 block differ by more than `threshold` (0..255) from their
    /// right or their lower neighbour.
    int (*countEdges16x16)(const Sample* block, ptrdiff_t stride, int threshold);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const BlockCostKernels<Sample>& BlockCost(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version; for `BlockCost` alone.
void UseAvx2(BlockCostKernels<uint8_t>& kernels);

}  // namespace primitives
