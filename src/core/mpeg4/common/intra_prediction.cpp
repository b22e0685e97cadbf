/*
 * Predicts the DC level and the first row or column of AC levels of an intra block from the block
 * to its left or above it. StartMacroblock looks up the records around a macroblock, Predict
 * chooses between them, and Store leaves the block's values for later ones. Blocks must be
 * predicted and stored in turn, since blocks 1 to 3 lean on earlier blocks of the same macroblock.
 */
#include "core/mpeg4/common/intra_prediction.h"

#include "core/syntax/h263/tables.h"

namespace qre::mpeg4 {
namespace {

// DcScaler reaches 46 at a quantiser of 31.
constexpr int kLargestDivisor = 46;

constexpr auto kReciprocals = [] {
    std::array<int, kLargestDivisor + 1> reciprocals{};
    for (int divisor = 1; divisor <= kLargestDivisor; ++divisor) reciprocals[divisor] = (1 << 18) / divisor + 1;
    return reciprocals;
}();

// Each reciprocal is slightly too large, which sends halves away from zero: 4 / 8 gives 1 and -4 /
// 8 gives -1.
int DivideRounding(int64_t value, int divisor) {
    return static_cast<int>((value * kReciprocals[divisor] + (1 << 17)) >> 18);
}

}  // namespace

IntraPredictor::Edge IntraPredictor::Prediction::AcLevels(int quant) const {
    Edge levels = fromAbove ? source->row : source->column;
    if (source->quant == quant) return levels;
    for (int16_t& level : levels) {
        // Levels are rescaled to the current quantiser: 6 at quantiser 10 becomes 15 at quantiser
        // 4.
        level = static_cast<int16_t>(h263::ClipCoefficient(DivideRounding(int64_t{level} * source->quant, quant)));
    }
    return levels;
}

const Scan& IntraPredictor::Prediction::AcScan() const {
    return fromAbove ? h263::kAlternateHorizontalScan : h263::kAlternateVerticalScan;
}

void IntraPredictor::StartMacroblock(const Position& at, int quant) {
    quant_ = quant;
    // This must precede the loop, or side 0 would find a stale index and Store would write into
    // `absent_`.
    records_[at.row % 2 * mbWidth_ + at.column].index = at.index;
    for (int side = 0; side < 4; ++side) {
        const int column = at.column - side % 2;
        const int row = at.row - side / 2;
        const int index = row * mbWidth_ + column;
        Record* record = column >= 0 && index >= at.packetStart ? &records_[row % 2 * mbWidth_ + column] : &absent_;
        // Rows two apart share a slot, so the index tells whether the record is the wanted
        // macroblock's. One that was not intra has left no index and counts as absent, with its DC
        // of 1024 and zero AC levels.
        around_[side] = record->index == index ? record : &absent_;
    }
}

IntraPredictor::Prediction IntraPredictor::Predict(int block) const {
    // Bit 0 of `side` means left and bit 1 above, just as the bits of a luma block's number mean right and below.
    const auto neighbour = [&](int side) {
        // A side that the block's own bits cover stays inside the macroblock: for block 3, side 1
        // gives block 2 of the macroblock itself, while for block 0 it gives block 1 of the left
        // one.
        return block < 4 ? &around_[side & ~block]->blocks[block ^ side] : &around_[side]->blocks[block];
    };
    const Neighbour* left = neighbour(1);
    const Neighbour* above = neighbour(2);
    const int corner = neighbour(3)->dc;
    // A small change from the corner to the left block means little vertical change along that
    // edge compared with the horizontal one, or the reverse; the source is the side across which
    // DC varies less.
    const bool fromAbove = std::abs(left->dc - corner) < std::abs(corner - above->dc);
    const Neighbour* source = fromAbove ? above : left;
    return {source, fromAbove, DivideRounding(source->dc, DcScaler(quant_, block))};
}

int IntraPredictor::Store(int block, const Block& levels) {
    Neighbour& stored = around_[0]->blocks[block];
    stored.dc = static_cast<int16_t>(h263::ClipCoefficient(levels[0] * DcScaler(quant_, block)));
    stored.quant = static_cast<int16_t>(quant_);
    for (size_t i = 0; i < 7; ++i) {
        stored.row[i] = levels[i + 1];
        stored.column[i] = levels[8 * (i + 1)];
    }
    return stored.dc;
}

}  // namespace qre::mpeg4
