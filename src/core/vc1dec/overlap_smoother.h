// Overlap smoothing between neighbouring intra blocks, which works on their unclipped samples (SMPTE 421M 8.5).
#pragma once

#include "core/syntax/vc1/planes.h"
#include "platform/aligned_vector.h"
#include "primitives/vc1/edge_filters.h"

namespace qre::vc1 {

/// What is added to an intra block's samples as they enter the picture.
inline constexpr int kIntraOffset = 128;

/// Holds the intra blocks of two rows of macroblocks whose `overlap` is set.
class OverlapSmoother {
public:
    void Resize(int columns) { samples_.resize(2 * static_cast<size_t>(columns) * kMacroblockSize); }

    /// Transforms a block of the current macroblock and keeps the result.
    void AddBlock(const MacroblockSite& site, int block, int16_t* coefficients);

    /// Smooths a complete row and writes its blocks to `planes`, with the last two lines of those above them.
    /// Interlaced frames have their vertical edges smoothed only.
    void FinishRow(const MacroblockGrid& grid, int row, bool hasRowAbove, bool interlacedFrame, const Planes& planes);

private:
    // A macroblock is three rows of two blocks, with Cb and Cr in the last.
    static constexpr ptrdiff_t kStride = 16;
    static constexpr ptrdiff_t kMacroblockSize = 24 * kStride;

    int16_t* BlockAt(int column, int row, int block) {
        return samples_.data() + (2 * column + (row & 1)) * kMacroblockSize + (block >> 1) * 8 * kStride +
               (block & 1) * 8;
    }
    void SmoothVerticalEdges(const MacroblockGrid& grid, int row);
    void SmoothHorizontalEdges(const Macroblock& own, const Macroblock* above, int column, int row,
                               const Planes& planes);

    const primitives::vc1::InverseTransformKernels* transform_ = &primitives::vc1::InverseTransform();
    const primitives::vc1::EdgeFilterKernels* filters_ = &primitives::vc1::EdgeFilters();
    platform::AlignedVector<int16_t> samples_;
};

}  // namespace qre::vc1
