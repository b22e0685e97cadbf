// H.264 8.3: intra prediction, in place: a block is predicted from the samples above it and to its left.
#pragma once

#include <array>

#include "primitives/h264/sample.h"

namespace primitives::h264 {

/// The neighbours of a block that prediction may use. No other sample outside the block is read.
enum IntraNeighbour : unsigned {
    kLeftUpper = 1,  ///< Only chroma DC prediction tells the two halves of the left edge apart.
    kLeftLower = 2,
    kLeft = kLeftUpper | kLeftLower,
    kTop = 4,
    kTopLeft = 8,
    kTopRight = 16,
    kAllNeighbours = 31,
};

/// Tables 8-2 and 8-3: Intra4x4PredMode and Intra8x8PredMode.
enum IntraBlockMode : uint8_t {
    kVertical,
    kHorizontal,
    kDc,
    kDiagonalDownLeft,
    kDiagonalDownRight,
    kVerticalRight,
    kHorizontalDown,
    kVerticalLeft,
    kHorizontalUp,
    kIntraBlockModeCount,
};

/// Table 8-4: Intra16x16PredMode is one of the first three above, or this.
inline constexpr uint8_t kPlane16x16 = 3;

/// Table 8-5: intra_chroma_pred_mode.
enum IntraChromaMode : uint8_t { kChromaDc, kChromaHorizontal, kChromaVertical, kChromaPlane };

/// The neighbours that each mode cannot do without.
inline constexpr unsigned kCorner = kLeft | kTop | kTopLeft;
inline constexpr std::array<uint8_t, 9> kBlockModeNeeds = {kTop,    kLeft,   0,    kTop, kCorner,
                                                           kCorner, kCorner, kTop, kLeft};
inline constexpr std::array<uint8_t, 4> kMode16x16Needs = {kTop, kLeft, 0, kCorner};
inline constexpr std::array<uint8_t, 4> kChromaModeNeeds = {0, kLeft, kTop, kCorner};

/// Each array is indexed by the mode, whose needs `neighbours` must meet.
template <class Sample>
struct IntraPredictionKernels {
    using Predict = void (*)(Sample* block, ptrdiff_t stride, unsigned neighbours, int bitDepth);
    std::array<Predict, kIntraBlockModeCount> luma4x4;
    std::array<Predict, kIntraBlockModeCount> luma8x8;
    std::array<Predict, 4> luma16x16;
    std::array<std::array<Predict, 4>, 3> chroma;  ///< By chroma_format_idc - 1: 8x8, 8x16 and 16x16 samples.

    /// The sums of absolute differences between the 4x4 block at `source` and each Intra_4x4 prediction of `block`,
    /// which is left as it is, by mode. Only the modes whose needs `neighbours` meets are measured: the other entries
    /// of `sads` hold no meaning.
    using MeasureAll = void (*)(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                                unsigned neighbours, int bitDepth, std::array<int, kIntraBlockModeCount>& sads);
    MeasureAll luma4x4Sads;
    /// The same for the four Intra_16x16 modes of the macroblock at `block`, and for the four chroma modes of one 8x8
    /// plane of a 4:2:0 macroblock.
    using MeasureFour = void (*)(const Sample* source, ptrdiff_t sourceStride, const Sample* block, ptrdiff_t stride,
                                 unsigned neighbours, int bitDepth, std::array<int, 4>& sads);
    MeasureFour luma16x16Sads;
    MeasureFour chroma8x8Sads;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const IntraPredictionKernels<Sample>& IntraPrediction(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2IntraPrediction(IntraPredictionKernels<uint8_t>& kernels);

}  // namespace primitives::h264
