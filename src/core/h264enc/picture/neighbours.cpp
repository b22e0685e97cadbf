/*
 * Finds the blocks beside and above the current macroblock, so that prediction can read what was
 * coded there. Loading a macroblock fills the pointers, with null for a neighbour outside the
 * picture or before the slice's first address, and the prediction methods then only read them.
 * Macroblock-adaptive frames take a separate path, because neighbouring pairs may differ in field
 * and frame coding.
 */
#include "core/h264enc/picture/neighbours.h"

namespace qre::h264::enc {

void H264EncCurrentMB::LoadMBInfo(const MacroblockMap& map, int newAddress, int firstAddress) {
    address = newAddress;
    info = &map.macroblocks[address];
    if (map.mbaff) {
        LoadPairNeighbours(map, firstAddress);
        return;
    }
    x = address % map.width;
    y = address / map.width;
    // The address test alone would let a row wrap: with width 10, address 20 less 1 is 19, the end
    // of the row above.
    const auto before = [&](int distance, bool inPicture) {
        return inPicture && address - distance >= firstAddress ? info - distance : nullptr;
    };
    const H264EncMBInfo* leftMacroblock = before(1, x > 0);
    left = {{{leftMacroblock, 3}, {leftMacroblock, 7}, {leftMacroblock, 11}, {leftMacroblock, 15}}};
    aboveLeft = {{{before(map.width + 1, x > 0), 15}, left[0], left[1], left[2]}};
    above = before(map.width, true);
    aboveRight = before(map.width - 1, x + 1 < map.width);
}

// Table 6-4.
void H264EncCurrentMB::LoadPairNeighbours(const MacroblockMap& map, int firstAddress) {
    const int pair = address / 2;
    const int isBottom = address & 1;
    x = pair % map.width;
    y = info->field ? pair / map.width : 2 * (pair / map.width) + isBottom;
    const auto pairBefore = [&](int distance, bool inPicture) {
        return inPicture && 2 * (pair - distance) >= firstAddress ? &map.macroblocks[2 * (pair - distance)] : nullptr;
    };
    leftPair = pairBefore(1, x > 0);
    abovePair = pairBefore(map.width, true);

    for (int row = 0; row < 4; ++row) left[row] = LeftOfSampleRow(4 * row);
    for (int row = 1; row < 4; ++row) aboveLeft[row] = LeftOfSampleRow(4 * row - 1);
    // Above lies the top macroblock of the same pair; above right would lie in the next pair,
    // which is coded later.
    if (isBottom && !info->field) {
        above = info - 1;
        aboveRight = nullptr;
        aboveLeft[0] = LeftOfSampleRow(-1);
        return;
    }
    const auto lastRowOf = [&](const H264EncMBInfo* top) -> const H264EncMBInfo* {
        if (top == nullptr) return nullptr;
        // A top field macroblock under a field pair takes the macroblock of its own parity;
        // otherwise the bottom one holds the nearest row.
        return info->field && top->field && !isBottom ? top : top + 1;
    };
    above = lastRowOf(abovePair);
    aboveRight = lastRowOf(pairBefore(map.width - 1, x + 1 < map.width));
    aboveLeft[0] = {lastRowOf(pairBefore(map.width + 1, x > 0)), 15};
}

// The block of the left pair that holds the sample beside the current macroblock's luma row `row`.
H264EncBlockLocation H264EncCurrentMB::LeftOfSampleRow(int row) const {
    if (leftPair == nullptr) return {};
    const int isBottom = address & 1;
    const int pairRow = info->field ? 2 * row + isBottom : 16 * isBottom + row;
    if (leftPair->field) return {leftPair + (pairRow & 1), pairRow / 8 * 4 + 3};
    return {leftPair + pairRow / 16, pairRow % 16 / 4 * 4 + 3};
}

int H264EncCurrentMB::PredictIntraMode(int block) const {
    const H264EncBlockLocation a = LeftOf(block);
    const H264EncBlockLocation b = AboveOf(block);
    if (a.macroblock == nullptr || b.macroblock == nullptr) return kIntraDcMode;
    const auto modeAt = [](H264EncBlockLocation at) {
        // A neighbour without modes of its own counts as DC, so modes 0 and "none" predict 0.
        return at.macroblock->type == MacroblockType::IntraNxN ? at.macroblock->intraModes[at.block] : kIntraDcMode;
    };
    return std::min(modeAt(a), modeAt(b));
}

bool H264EncCurrentMB::InferPairFieldFlag() const {
    if (leftPair != nullptr) return leftPair->field;
    return abovePair != nullptr && abovePair->field;
}

}  // namespace qre::h264::enc
