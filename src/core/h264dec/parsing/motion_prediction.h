// H.264 8.4.1.1 and 8.4.1.3: the prediction of motion vectors. Positions and sizes count 4x4 blocks.
#pragma once

#include <cstring>

#include "core/h264dec/parsing/neighbourhood.h"

namespace qre::h264 {

/// The motion of a neighbouring block in one list, in the frame or field units of the current macroblock.
struct NeighbourMotion {
    MotionVector vector;
    int refIdx;
};

/// The blocks to the left of a partition, above it, and diagonally above it.
struct MotionNeighbours {
    NeighbourMotion a;
    NeighbourMotion b;
    NeighbourMotion c;
};

[[gnu::always_inline]] inline NeighbourMotion MotionOf(const Neighbourhood& around, int list, BlockRow row, int x) {
    const MacroblockMotion& motion = *row.macroblock->motion;
    NeighbourMotion found = {motion.vectors[list][4 * row.row + x], motion.refIdx[list][QuadrantAt(x, row.row)]};
    if (around.mbaff && found.refIdx >= 0 && row.macroblock->Has(MacroblockContext::kField) != around.IsFieldInFrame())
        [[unlikely]] {
        const bool toField = around.IsFieldInFrame();
        found.vector.y = static_cast<int16_t>(toField ? found.vector.y / 2 : found.vector.y * 2);
        found.refIdx = toField ? found.refIdx * 2 : found.refIdx / 2;
    }
    return found;
}

/// 8.4.1.3.2. Inlined so that most of it falls away for the partitions whose place is constant.
[[gnu::always_inline]] inline MotionNeighbours NeighboursOf(const Neighbourhood& around, int list, int x, int y,
                                                            int width) {
    const BlockRow above = y > 0 ? BlockRow{around.current, y - 1} : BlockRow{around.top, 3};
    const int right = x + width;
    BlockRow diagonal = above;
    int diagonalX = right & 3;
    if (y == 0 && right == 4) diagonal = {around.topRight, 3};
    // Inside the macroblock, a block is available once it has been decoded.
    const bool undecoded = y > 0 && (right == 4 || kBlockOrder[4 * (y - 1) + right] > kBlockOrder[4 * y + x]);
    if (undecoded || diagonal.macroblock == &kUnavailable) {
        diagonal = x > 0 ? above : y > 0 ? around.LeftOf(4 * y - 1) : around.topLeft;
        diagonalX = (x - 1) & 3;
    }
    return {MotionOf(around, list, x > 0 ? BlockRow{around.current, y} : around.LeftOf(4 * y), (x - 1) & 3),
            MotionOf(around, list, above, x), MotionOf(around, list, diagonal, diagonalX)};
}

/// 8.4.1.3.1.
[[gnu::always_inline]] inline MotionVector MedianPrediction(const MotionNeighbours& neighbours, int refIdx) {
    const auto& [a, b, c] = neighbours;
    if (b.refIdx == kRefUnavailable && c.refIdx == kRefUnavailable) return a.vector;
    const auto median = [](int16_t first, int16_t second, int16_t third) {
        return std::max(std::min(first, second), std::min(std::max(first, second), third));
    };
    // A look-up, since no processor predicts which neighbours have the same reference.
    const MotionVector middle = {median(a.vector.x, b.vector.x, c.vector.x),
                                 median(a.vector.y, b.vector.y, c.vector.y)};
    const MotionVector choices[] = {middle, a.vector, b.vector, c.vector};
    static constexpr uint8_t kChoiceByMatches[] = {0, 1, 2, 0, 3, 0, 0, 0};
    return choices[kChoiceByMatches[int{a.refIdx == refIdx} + 2 * int{b.refIdx == refIdx} +
                                    4 * int{c.refIdx == refIdx}]];
}

/// 8.4.1.3: each half of a macroblock has a neighbour that it prefers.
template <int kWidth, int kHeight>
[[gnu::always_inline]] inline MotionVector GetMotionVectorPredictor(const Neighbourhood& around, int list, int x, int y,
                                                                    int refIdx) {
    const MotionNeighbours neighbours = NeighboursOf(around, list, x, y, kWidth);
    if constexpr (kWidth * kHeight == 8) {
        const NeighbourMotion preferred = x > 0 ? neighbours.c : kWidth == 4 && y == 0 ? neighbours.b : neighbours.a;
        if (preferred.refIdx == refIdx) return preferred.vector;
    }
    return MedianPrediction(neighbours, refIdx);
}

/// 8.4.1.1.
inline MotionVector ComputeSkipMotionVectorP(const Neighbourhood& around) {
    const MotionNeighbours neighbours = NeighboursOf(around, 0, 0, 0, 4);
    const auto stands = [](NeighbourMotion neighbour) {
        return neighbour.refIdx == kRefUnavailable || (neighbour.refIdx == 0 && neighbour.vector == MotionVector{});
    };
    return stands(neighbours.a) || stands(neighbours.b) ? MotionVector{} : MedianPrediction(neighbours, 0);
}

/// Sets a rectangle in a grid of the 16 blocks.
template <int kWidth, int kHeight, class Value>
[[gnu::always_inline]] inline void FillBlocks(std::array<Value, 16>& grid, int x, int y, Value value) {
    using Bits =
        std::conditional_t<sizeof(Value) == 4, uint32_t, std::conditional_t<sizeof(Value) == 2, uint16_t, uint8_t>>;
    std::array<Bits, kWidth> row;
    row.fill(std::bit_cast<Bits>(value));
    for (int i = 0; i < kHeight; ++i) std::memcpy(static_cast<void*>(&grid[4 * (y + i) + x]), &row, sizeof row);
}

/// Gives the quadrants of a partition their reference in one list.
template <int kWidth, int kHeight>
[[gnu::always_inline]] inline void SetReference(MacroblockMotion& motion, const ReferenceLists& references, int list,
                                                int x, int y, int refIdx) {
    const int8_t picture = references[list][refIdx].id;
    for (int row = 0; row < kHeight; row += 2) {
        std::fill_n(&motion.refIdx[list][QuadrantAt(x, y + row)], kWidth / 2, static_cast<int8_t>(refIdx));
        std::fill_n(&motion.pictures[list][QuadrantAt(x, y + row)], kWidth / 2, picture);
    }
}

}  // namespace qre::h264
