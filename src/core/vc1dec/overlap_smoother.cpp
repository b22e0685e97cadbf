/*
 * Keeps transformed intra blocks as 16-bit samples, smooths the edges between them and only then
 * writes them to the picture. AddBlock fills the store during a row, and FinishRow smooths and
 * writes that row once it is complete. The store has room for two rows, chosen by the row's
 * parity, so rows must be finished in order and before the row two below adds its blocks.
 */
#include "core/vc1dec/overlap_smoother.h"

namespace qre::vc1 {
namespace {

bool HasSmoothedBlocks(const Macroblock& macroblock) {
    return macroblock.overlap && macroblock.intraBlocks != 0;
}

bool IsSmoothed(const Macroblock* macroblock, int block) {
    return macroblock != nullptr && macroblock->overlap && macroblock->IsIntra(block);
}

}  // namespace

void OverlapSmoother::AddBlock(const MacroblockSite& site, int block, int16_t* coefficients) {
    if (site.current->fieldTransform && block < kLumaBlocks) {
        int16_t* firstLine = BlockAt(site.column, site.row, block & 1) + (block >> 1) * kStride;
        transform_->transform8x8(firstLine, 2 * kStride, coefficients);
    } else {
        transform_->transform8x8(BlockAt(site.column, site.row, block), kStride, coefficients);
    }
}

void OverlapSmoother::SmoothVerticalEdges(const MacroblockGrid& grid, int row) {
    for (int column = 0; column < grid.Columns(); ++column) {
        const Macroblock* own = grid.Row(row) + column;
        if (!HasSmoothedBlocks(*own)) continue;
        for (int block = 0; block < kBlocks; ++block) {
            // The left neighbour of luma blocks 1 and 3 is in the same macroblock, that of 0 and 2
            // is block 1 or 3 of the macroblock to the left. Chroma blocks pair with the same
            // block there. Column 0 must be ruled out before the grid is indexed.
            const int leftBlock = block < kLumaBlocks ? block ^ 1 : block;
            const int leftColumn = leftBlock < block ? column : column - 1;
            if (leftColumn < 0 || !IsSmoothed(own, block) || !IsSmoothed(grid.Row(row) + leftColumn, leftBlock))
                continue;
            filters_->smoothVertical(BlockAt(leftColumn, row, leftBlock), BlockAt(column, row, block), kStride);
        }
    }
}

void OverlapSmoother::SmoothHorizontalEdges(const Macroblock& own, const Macroblock* above, int column, int row,
                                            const Planes& planes) {
    constexpr int kFirstSmoothedLine = 6;
    for (int block = 0; block < kBlocks; ++block) {
        const int upperBlock = block < kLumaBlocks ? block ^ 2 : block;
        const bool inside = upperBlock < block;
        // `above` is null if there is no row to smooth with, and IsSmoothed then rejects the edge.
        if (!IsSmoothed(&own, block) || !IsSmoothed(inside ? &own : above, upperBlock)) continue;
        int16_t* upper = BlockAt(column, inside ? row : row - 1, upperBlock);
        filters_->smoothHorizontal(upper, BlockAt(column, row, block), kStride);
        if (inside) continue;
        const Planes::Block target = planes.At(column, row - 1).BlockOf(upperBlock);
        transform_->putRows(target.samples + kFirstSmoothedLine * target.stride, target.stride,
                            upper + kFirstSmoothedLine * kStride, kStride, 2, kIntraOffset);
    }
}

void OverlapSmoother::FinishRow(const MacroblockGrid& grid, int row, bool hasRowAbove, bool interlacedFrame,
                                const Planes& planes) {
    // The whole row comes first: a macroblock's right edge is smoothed only with the next column,
    // and the horizontal edges must work on samples that are done.
    SmoothVerticalEdges(grid, row);
    for (int column = 0; column < grid.Columns(); ++column) {
        const Macroblock& own = grid.Row(row)[column];
        if (!HasSmoothedBlocks(own)) continue;
        if (!interlacedFrame) {
            SmoothHorizontalEdges(own, hasRowAbove ? grid.Row(row - 1) + column : nullptr, column, row, planes);
        }
        const Planes at = planes.At(column, row);
        for (int block = 0; block < kBlocks; ++block) {
            // Inter blocks are not kept here, and their place in the store may hold samples of an
            // earlier row.
            if (!own.IsIntra(block)) continue;
            const Planes::Block target = at.BlockOf(block);
            transform_->putRows(target.samples, target.stride, BlockAt(column, row, block), kStride, 8, kIntraOffset);
        }
    }
}

}  // namespace qre::vc1
