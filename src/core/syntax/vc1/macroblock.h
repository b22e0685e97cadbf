// What is kept of a coded macroblock for its neighbours' prediction, for motion compensation and for the loop filter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/syntax/vc1/quantizer.h"
#include "primitives/vc1/inverse_transform.h"

namespace qre::vc1 {

using primitives::vc1::TransformType;

/// Four of luma in raster order, then Cb and Cr.
inline constexpr int kBlocks = 6;
inline constexpr int kLumaBlocks = 4;
inline constexpr int kCbBlock = 4;
inline constexpr int kCrBlock = 5;

/// A block's place in CBPCY and in every other set of blocks.
constexpr uint8_t BlockBit(int block) {
    return static_cast<uint8_t>(32 >> block);
}
inline constexpr uint8_t kAllBlocks = 0x3F;
inline constexpr uint8_t kAllLumaBlocks = 0x3C;
inline constexpr uint8_t kBothChromaBlocks = 0x03;

/// Sets of a block's 4x4 quadrants, as SUBBLKPAT has them: 8 is the top left and 1 the bottom right.
inline constexpr uint8_t kAllQuadrants = 0b1111;
inline constexpr uint8_t kTopQuadrants = 0b1100;
inline constexpr uint8_t kBottomQuadrants = 0b0011;
inline constexpr uint8_t kLeftQuadrants = 0b1010;
inline constexpr uint8_t kRightQuadrants = 0b0101;

/// In quarter samples, also in the half-sample modes; in a field, `y` counts that field's lines.
struct MotionVector {
    int16_t x = 0;
    int16_t y = 0;

    constexpr MotionVector() = default;
    constexpr MotionVector(int right, int down) : x(static_cast<int16_t>(right)), y(static_cast<int16_t>(down)) {}
    bool operator==(const MotionVector&) const = default;
};

/// Indexes what a macroblock has once for each reference.
enum Direction : uint8_t { kForward, kBackward };

constexpr Direction Reverse(Direction direction) {
    return direction == kForward ? kBackward : kForward;
}

/// Field vectors occur in interlaced frames only. Blocks 0 and 1 then hold the top field's, 2 and 3 the bottom field's.
enum class MotionType : uint8_t { Intra, OneVector, TwoFieldVectors, FourVectors, FourFieldVectors };

/// The references that a macroblock is predicted from. Direct mode counts as `Both`.
enum class Prediction : uint8_t { Forward, Backward, Both };

struct Macroblock {
    /// By direction and luma block; zero for an intra block. B pictures fill in the unused direction too.
    std::array<std::array<MotionVector, kLumaBlocks>, 2> vectors{};
    MotionVector chromaVector;  ///< Motion compensation derives it.
    /// Fields, by direction: the blocks that refer to the field of the other parity. Motion compensation adds chroma.
    std::array<uint8_t, 2> oppositeBlocks{};
    MotionType motion = MotionType::OneVector;
    Prediction prediction = Prediction::Forward;
    bool switchesDirection = false;  ///< MVSW: the bottom field is predicted from the other reference.
    bool fieldTransform = false;     ///< FIELDTX.
    bool overlap = false;            ///< Its intra blocks are smoothed.
    uint8_t intraBlocks = 0;
    uint8_t codedBlocks = 0;  ///< CBPCY, its prediction undone.
    Quantizer quantizer;
    std::array<TransformType, kBlocks> transforms{};  ///< 8x8 for intra and uncoded blocks.
    std::array<uint8_t, kBlocks> codedQuadrants{};    ///< Of inter blocks.

    bool IsIntra(int block) const { return (intraBlocks & BlockBit(block)) != 0; }
    bool IsCoded(int block) const { return (codedBlocks & BlockBit(block)) != 0; }
    bool IsOpposite(Direction direction, int block) const { return (oppositeBlocks[direction] & BlockBit(block)) != 0; }
    bool HasFieldVectors() const {
        return motion == MotionType::TwoFieldVectors || motion == MotionType::FourFieldVectors;
    }

    void MakeIntra() {
        motion = MotionType::Intra;
        intraBlocks = kAllBlocks;
    }
    /// Gives all luma blocks one vector.
    void SetVector(Direction direction, MotionVector vector, bool opposite = false) {
        vectors[direction].fill(vector);
        oppositeBlocks[direction] = opposite ? kAllLumaBlocks : 0;
    }
    /// Gives one luma block, which had none, its vector.
    void SetBlockVector(Direction direction, int block, MotionVector vector, bool opposite = false) {
        vectors[direction][block] = vector;
        if (opposite) oppositeBlocks[direction] |= BlockBit(block);
    }
};

/// A macroblock in its surroundings. A neighbour outside the picture or the slice is null.
struct MacroblockSite {
    Macroblock* current = nullptr;
    const Macroblock* left = nullptr;
    const Macroblock* top = nullptr;
    const Macroblock* topLeft = nullptr;
    const Macroblock* topRight = nullptr;
    int column = 0;
    int row = 0;
    int columns = 0;  ///< Of the picture.
    int rows = 0;
};

/// The macroblocks of a frame or of one field.
class MacroblockGrid {
public:
    void Resize(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
        macroblocks_.resize(static_cast<size_t>(columns) * rows);
    }

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    Macroblock* Row(int row) { return macroblocks_.data() + static_cast<ptrdiff_t>(row) * columns_; }
    const Macroblock* Row(int row) const { return macroblocks_.data() + static_cast<ptrdiff_t>(row) * columns_; }

    /// `firstRow` is where the macroblock's slice begins.
    MacroblockSite Site(int column, int row, int firstRow = 0) {
        Macroblock* current = Row(row) + column;
        const Macroblock* top = row > firstRow ? current - columns_ : nullptr;
        return {
            .current = current,
            .left = column > 0 ? current - 1 : nullptr,
            .top = top,
            .topLeft = top != nullptr && column > 0 ? top - 1 : nullptr,
            .topRight = top != nullptr && column + 1 < columns_ ? top + 1 : nullptr,
            .column = column,
            .row = row,
            .columns = columns_,
            .rows = rows_,
        };
    }

private:
    std::vector<Macroblock> macroblocks_;
    int columns_ = 0;
    int rows_ = 0;
};

}  // namespace qre::vc1
