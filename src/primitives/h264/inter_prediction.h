// H.264 8.4.2: the interpolation and weighting of motion-compensated blocks.
#pragma once

#include <array>
#include <bit>

#include "primitives/h264/sample.h"

namespace primitives::h264 {

/// Samples that luma interpolation needs before and after a block, in a direction in which its position is fractional.
/// Chroma needs one after it.
inline constexpr int kLumaTapsBefore = 2;
inline constexpr int kLumaTapsAfter = 3;
/// Kernels may read, but do not use, this many more samples at the end of each row of a source.
inline constexpr int kInterpolationOverread = 16;

/// The weight, in 64ths, that makes a blend the plain mean.
inline constexpr int kEqualWeight = 32;

/// What an interpolation does with its result.
enum PredictionUse : uint8_t {
    kStore,
    kBlend,  ///< Mixes it, with a `weight` of -64 to 128 64ths, into the first prediction, which is in the target.
};

/// The index in the tables of a block width of 2, 4, 8 or 16.
constexpr int WidthIndex(int width) {
    return std::countr_zero(static_cast<unsigned>(width)) - 1;
}

/// 8.4.2.3.2. `offset` is in units of samples; for two predictions it is the rounded mean of their offsets.
struct ExplicitWeights {
    int log2Denominator = 0;
    int weight = 0;
    int secondWeight = 0;
    int offset = 0;
};

/// Heights are 2, 4, 8 or 16, and for luma not 2.
template <class Sample>
struct InterPredictionKernels {
    using Luma = void (*)(Sample* target, ptrdiff_t targetStride, const Sample* source, ptrdiff_t sourceStride,
                          int height, int weight, int bitDepth);
    /// The fractions are eighths of a sample.
    using Chroma = void (*)(ChromaPair<Sample> target, ptrdiff_t targetStride, ChromaPair<const Sample> source,
                            ptrdiff_t sourceStride, int height, int fractionX, int fractionY, int weight, int bitDepth);
    using Weight = void (*)(Sample* block, ptrdiff_t stride, int height, const ExplicitWeights& weights, int bitDepth);
    using WeightTwo = void (*)(Sample* block, ptrdiff_t stride, const Sample* second, ptrdiff_t secondStride,
                               int height, const ExplicitWeights& weights, int bitDepth);

    /// By `PredictionUse`, `WidthIndex` (without width 2) and 4 * yFrac + xFrac.
    std::array<std::array<std::array<Luma, 16>, 4>, 2> luma;
    /// By `PredictionUse` and `WidthIndex`.
    std::array<std::array<Chroma, 4>, 2> chroma;
    /// By `WidthIndex`.
    std::array<Weight, 4> weight;
    std::array<WeightTwo, 4> weightTwo;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const InterPredictionKernels<Sample>& InterPrediction(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2InterPrediction(InterPredictionKernels<uint8_t>& kernels);
void UseAvx2InterPrediction(InterPredictionKernels<uint16_t>& kernels);

}  // namespace primitives::h264
