/*
 * Predicts properties of a block from its left, top and top-left neighbours, all of which `Beside`
 * locates. `IntraPredictor` keeps the first row and column of levels of stored blocks: `Start`
 * sizes that store, `Predict` picks a direction from the neighbours' DC, and `Store` must have run
 * for a neighbour before a block that depends on it is predicted.
 */
#include "core/syntax/vc1/intra_prediction.h"

#include <algorithm>
#include <cstdlib>

namespace qre::vc1 {
namespace {

// The macroblock may be null, and then counts as neither coded nor intra. The two flags let `Find`
// work out the neighbour's position.
struct BlockPlace {
    const Macroblock* macroblock;
    int block;
    bool inLeftColumn;
    bool inRowAbove;

    bool IsCoded() const { return macroblock != nullptr && macroblock->IsCoded(block); }
    bool IsIntra() const { return macroblock != nullptr && macroblock->IsIntra(block); }
};

// The block one step to the left of `block`, above it, or both.
inline BlockPlace Beside(const MacroblockSite& site, int block, bool left, bool above) {
    const bool chroma = block >= kLumaBlocks;
    // Bit 0 of a luma block marks the right column and bit 1 the bottom row, so only a step from
    // the left column or top row leaves the macroblock. A chroma step always does.
    const bool leavesLeft = left && (chroma || (block & 1) == 0);
    const bool leavesTop = above && (chroma || (block & 2) == 0);
    const Macroblock* sameRow = leavesLeft ? site.left : site.current;
    const Macroblock* rowAbove = leavesLeft ? site.topLeft : site.top;
    // Flipping the bits works inside and across macroblocks: up and left of block 0 is block 3 of
    // `topLeft`, of block 1 it is block 2 of `top`.
    const int neighbour = chroma ? block : block ^ (left ? 1 : 0) ^ (above ? 2 : 0);
    return {leavesTop ? rowAbove : sameRow, neighbour, leavesLeft, leavesTop};
}

}  // namespace

bool PredictCodedFlag(const MacroblockSite& site, int block) {
    const bool top = Beside(site, block, false, true).IsCoded();
    // If the corner equals the top, the left block predicts, otherwise the top one.
    return Beside(site, block, true, true).IsCoded() == top ? Beside(site, block, true, false).IsCoded() : top;
}

bool HasIntraPredictor(const MacroblockSite& site) {
    for (int block = 0; block < kBlocks; ++block) {
        if (!site.current->IsIntra(block)) continue;
        if (Beside(site, block, true, false).IsIntra() || Beside(site, block, false, true).IsIntra()) return true;
    }
    return false;
}

// Null `edges` mean that there is no intra neighbour, though `dc` may still hold the outside
// value.
struct IntraPredictor::Neighbour {
    const Edges* edges = nullptr;
    int dc = 0;  // At the current macroblock's step size.
    int acStep = 0;
};

void IntraPredictor::Start(int columns, std::optional<int> outsideDc) {
    edges_.resize(IndexOf(columns, 0, 0));
    outsideDc_ = outsideDc;
}

inline IntraPredictor::Neighbour IntraPredictor::Find(const MacroblockSite& site, int block, bool left,
                                                      bool above) const {
    const BlockPlace place = Beside(site, block, left, above);
    if (!place.IsIntra()) return {.dc = outsideDc_.value_or(0)};

    const Edges& edges = edges_[IndexOf(site.column - place.inLeftColumn, site.row - place.inRowAbove, place.block)];
    const Quantizer theirs = place.macroblock->quantizer;
    const Quantizer ours = site.current->quantizer;
    const int dc = edges.row[0];
    // The stored DC is in the neighbour's steps and is rescaled only if the quantizers differ. The
    // AC levels stay unscaled, so both AC steps travel with the result.
    return {&edges, theirs.quant == ours.quant ? dc : RescaleLevel(dc, theirs.DcStep(), ours.DcStep()),
            theirs.AcStep()};
}

IntraPredictor::Result IntraPredictor::Predict(const MacroblockSite& site, int block) const {
    const Neighbour left = Find(site, block, true, false);
    const Neighbour top = Find(site, block, false, true);
    bool fromTop = top.edges != nullptr;
    // With an outside DC the comparison runs even if neighbours are missing, so the chosen source
    // may have null `edges`.
    if (outsideDc_ || (left.edges != nullptr && top.edges != nullptr)) {
        const int corner = Find(site, block, true, true).dc;
        // The side that differs more from the corner wins, and a tie goes to the left. Corner 10,
        // top 30 and left 12 compare 20 with 2 and choose the top.
        fromTop = std::abs(corner - top.dc) > std::abs(corner - left.dc);
    } else if (left.edges == nullptr && top.edges == nullptr) {
        return {};
    }
    const Neighbour& source = fromTop ? top : left;
    return {source.dc, fromTop ? IntraDirection::Top : IntraDirection::Left, source.edges, source.acStep,
            site.current->quantizer.AcStep()};
}

void IntraPredictor::Store(const MacroblockSite& site, int block, Levels levels) {
    Edges& edges = edges_[IndexOf(site.column, site.row, block)];
    std::copy_n(levels.begin(), 8, edges.row.begin());
    // Levels lie in rows of eight, so every eighth is in the first column. The DC lands in both
    // edges.
    for (size_t i = 0; i < 8; ++i) edges.column[i] = levels[8 * i];
}

}  // namespace qre::vc1
