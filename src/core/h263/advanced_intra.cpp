/*
 * Predicts an intra block's coefficients from the first row of the block above or the first column
 * of the block to the left. Reconstruct adds the prediction through Apply, adjusts the DC and
 * keeps the result through Store. Each Store overwrites what the macroblock above left in that
 * slot, so blocks must come in ascending order and macroblocks from left to right.
 */
#include "core/h263/advanced_intra.h"

#include "core/syntax/common/scan_order.h"
#include "core/syntax/h263/quantizer.h"
#include "core/syntax/h263/tables.h"

namespace qre::h263 {

const std::array<uint8_t, 64>& ScanOf(IntraMode mode) {
    if (mode == IntraMode::Dc) return kZigzagScan;
    return mode == IntraMode::Vertical ? kAlternateHorizontalScan : kAlternateVerticalScan;
}

void IntraPredictor::Apply(int column, int block, IntraMode mode, int sign, Coefficients& coefficients) const {
    constexpr int kDefaultDc = 1024;
    const bool luma = block < kLumaBlocks;
    // Block 1 finds its left neighbour, block 0, in its own slot, but block 0 needs block 1 of the
    // slot before. Above block 0 is block 2 of its own slot, still that of the macroblock above.
    const Edges& left = luma ? slots_[column + block % 2][block ^ 1] : slots_[column][block];
    const Edges& above = slots_[column + 1][luma ? block ^ 2 : block];
    const bool useLeft = left.available && mode != IntraMode::Vertical;
    const bool useAbove = above.available && mode != IntraMode::Horizontal;

    int dc = kDefaultDc;
    if (useLeft) dc = left.row[0];
    // Both neighbours are in use only in Dc mode, since each other mode rules one out.
    if (useAbove) dc = useLeft ? (dc + above.row[0]) >> 1 : above.row[0];
    coefficients[0] = static_cast<int16_t>(coefficients[0] + sign * dc);
    if (mode == IntraMode::Dc || (!useLeft && !useAbove)) return;

    const auto& edge = useAbove ? above.row : left.column;
    const int step = useAbove ? 1 : 8;
    for (int i = 1; i < 8; ++i) {
        coefficients[i * step] = static_cast<int16_t>(ClipCoefficient(coefficients[i * step] + sign * edge[i]));
    }
}

void IntraPredictor::Store(int column, int block, const Coefficients& coefficients) {
    Edges& edges = slots_[column + 1][block];
    edges.available = true;
    for (int i = 0; i < 8; ++i) {
        edges.row[i] = coefficients[i];
        edges.column[i] = coefficients[8 * i];
    }
}

void IntraPredictor::Reconstruct(int column, int block, IntraMode mode, Coefficients& coefficients) {
    Apply(column, block, mode, 1, coefficients);
    // Makes the DC odd before it is stored, so neighbours predict from the final value: 1000
    // becomes 1001, 2050 becomes 2047 and -5 becomes 0.
    coefficients[0] = static_cast<int16_t>(std::clamp(coefficients[0] | 1, 0, 2047));
    Store(column, block, coefficients);
}

}  // namespace qre::h263
