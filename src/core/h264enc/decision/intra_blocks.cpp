/*
 * Picks a prediction mode for every luma block of one macroblock, comparing either estimates of
 * the prediction error or the full rate and distortion of trial codings. SelectModes sets up the
 * record and a canvas of its own, then hands ChooseBlockModes one of three ways to judge a block.
 * The slice's luma canvas stays untouched until CodeMBIntraNxNLuma, which restores the kept modes
 * and publishes the canvas. It may therefore only follow a SelectModes call whose blocks all
 * stayed within the bound.
 */
#include "core/h264enc/decision/intra_blocks.h"

#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

using namespace primitives::h264;

// A mode is refused if one neighbour it needs is missing: one that needs left and top, with only
// left there, leaves the top bit set.
bool Allows(unsigned neighbours, int mode) {
    return (kBlockModeNeeds[mode] & ~neighbours) == 0;
}

}  // namespace

// The earlier blocks' modes must already be in the record, since the most probable mode follows
// from those of the blocks to the left and above.
template <class Sample, int kSize>
inline auto IntraBlockDecision<Sample, kSize>::BlockAt(int index) const -> Block {
    const H264EncCurrentMB& current = slice_.current;
    const auto flagIf = [](H264EncBlockLocation at, unsigned flag) { return at.macroblock != nullptr ? flag : 0; };
    // A null macroblock marks a neighbour that cannot be used. Above right is asked from the last
    // 4x4 block of the top row: for the 8x8 block at index 2 that is 2 + 8 / 4 - 1 = 3, for a 4x4
    // block the index itself.
    const unsigned neighbours = flagIf(current.LeftOf(index), kLeft) | flagIf(current.AboveOf(index), kTop) |
                                flagIf(current.AboveLeftOf(index), kTopLeft) |
                                flagIf(current.AboveRightOf(index + kSize / 4 - 1), kTopRight);
    return {index, neighbours, current.PredictIntraMode(index)};
}

// Overwrites the block on the private canvas, from the reconstructed samples around it.
template <class Sample, int kSize>
inline void IntraBlockDecision<Sample, kSize>::Predict(const Block& block, int mode) {
    const auto& kernels = kSize == 4 ? slice_.intra.luma4x4 : slice_.intra.luma8x8;
    kernels[mode](canvas_.Block(block.index), canvas_.kStride, block.neighbours, slice_.format.lumaDepth);
}

template <class Sample, int kSize>
inline Cost IntraBlockDecision<Sample, kSize>::PredictionError(const Block& block, int mode, bool bySad) {
    constexpr int kShape = primitives::BlockShape(kSize, kSize);
    const auto measure = bySad        ? slice_.costs.sad[kShape]
                         : kSize == 4 ? slice_.costs.satd[kShape]
                                      : slice_.costs.hadamard8x8;
    Predict(block, mode);
    return measure(slice_.source.Luma(block.index), slice_.kSourceStride, canvas_.Block(block.index), canvas_.kStride);
}

// With all neighbours, vertical against horizontal prediction decides which three other directions are tried. Of equal
// costs the lower mode wins. `modeBits` are the costs of a mode that is not the most probable one and of one that is.
template <class Sample, int kSize>
template <class Measure>
inline auto IntraBlockDecision<Sample, kSize>::CheapestMode(const Block& block, std::array<Cost, 2> modeBits,
                                                            Measure measure) -> ModeCost {
    // Cost and mode share one integer, so a single minimum also settles ties. Cost 100 gives 1602
    // for mode 2 and 1605 for mode 5; 1602 wins and unpacks to mode 2, cost 100. Modes must stay
    // below 16 and costs below 2^27, or the product overflows.
    constexpr int kModeSlots = 16;
    int cheapest = kNoCost;  // With the mode in its low bits.
    const auto tryMode = [&](int mode) {
        const Cost error = measure(mode);
        cheapest = std::min(cheapest, (error + modeBits[mode == block.mostProbableMode]) * kModeSlots + mode);
        // Returns the bare error, without mode bits, so that the directions are compared by fit
        // alone.
        return error;
    };
    // DC needs no neighbours, so it is tried unconditionally and a result is certain.
    tryMode(kDc);
    if (!Allows(block.neighbours, kVertical) || !Allows(block.neighbours, kHorizontal)) {
        // With the left or the top missing, these are the only directions that can still be
        // possible; the others need both sides.
        for (const int mode : {kVertical, kHorizontal, kDiagonalDownLeft, kVerticalLeft, kHorizontalUp}) {
            if (Allows(block.neighbours, mode)) tryMode(mode);
        }
    } else {
        // Say vertical errs by 300 and horizontal by 500: vertical-left is tried next. If it gives
        // 280 and vertical-right 260, down-right comes last and down-left is never tried. A tie,
        // or a missing top left sample, leads to down-left.
        const Cost verticalError = tryMode(kVertical);
        const bool isSteep = verticalError < tryMode(kHorizontal);
        const Cost rising = tryMode(isSteep ? kVerticalLeft : kHorizontalUp);
        const bool fallsRight =
            (block.neighbours & kTopLeft) != 0 && tryMode(isSteep ? kVerticalRight : kHorizontalDown) < rising;
        tryMode(fallsRight ? kDiagonalDownRight : kDiagonalDownLeft);
    }
    return {cheapest % kModeSlots, cheapest / kModeSlots};
}

// Inlined into the loop over the blocks, which has what it looks up at hand.
template <class Sample, int kSize>
[[gnu::always_inline]] inline auto IntraBlockDecision<Sample, kSize>::SelectBlockModeSAD(const Block& block)
    -> ModeCost {
    constexpr int kShape = primitives::BlockShape(kSize, kSize);
    Sample* const prediction = canvas_.Block(block.index);
    const Sample* const source = slice_.source.Luma(block.index);
    const int bitDepth = slice_.format.lumaDepth;
    // A mode other than the most probable one takes a flag and three more bits, the most probable
    // one the flag alone.
    const std::array<Cost, 2> modeBits = {slice_.BitCost(4), slice_.BitCost(1)};
    // As `PredictionError` has it, with what it looks up held apart from the calls.
    const auto measure = slice_.tools.sadOnly ? slice_.costs.sad[kShape]
                         : kSize == 4         ? slice_.costs.satd[kShape]
                                              : slice_.costs.hadamard8x8;
    const auto& kernels = kSize == 4 ? slice_.intra.luma4x4 : slice_.intra.luma8x8;
    return CheapestMode(block, modeBits, [&](int mode) {
        kernels[mode](prediction, canvas_.kStride, block.neighbours, bitDepth);
        return measure(source, slice_.kSourceStride, prediction, canvas_.kStride);
    });
}

// Does not check neighbours, so the caller must know that all modes are possible, as
// SelectBlockModeRD does by testing the corner.
template <class Sample, int kSize>
std::array<int, 3> IntraBlockDecision<Sample, kSize>::MostPromisingModes(const Block& block) {
    std::array<std::pair<Cost, int>, kIntraBlockModeCount> ranking;
    for (int mode = 0; mode < kIntraBlockModeCount; ++mode) {
        ranking[mode] = {PredictionError(block, mode, false) + ModeBitCost(block, mode), mode};
    }
    // Pairs compare by cost first and then by mode, so the lower mode leads among equals.
    std::ranges::partial_sort(ranking, ranking.begin() + 3);
    return {ranking[0].second, ranking[1].second, ranking[2].second};
}

// Reads the levels from the slice, so the block must just have been coded with this same mode.
template <class Sample, int kSize>
void IntraBlockDecision<Sample, kSize>::CountBlock(const Block& block, int mode, H264EncBitCounter& counter) const {
    const LumaLevels& levels = slice_.lumaLevels;
    CabacElements elements(counter, slice_.syntax, slice_.current);
    elements.PutIntraPredMode(IntraModeRemainder(mode, block.mostProbableMode));
    elements.PutResidualBlock(
        kSize == 4 ? ResidualBlock::Of(BlockCategory::Luma4x4, levels.blocks[block.index], true)
                   : ResidualBlock::Of(BlockCategory::Luma8x8, levels.blocks8x8[QuadrantOf(block.index)], true),
        block.index);
}

// Advances `counter` over the block as it is chosen.
template <class Sample, int kSize>
auto IntraBlockDecision<Sample, kSize>::SelectBlockModeRD(const Block& block, H264EncBitCounter& counter) -> ModeCost {
    // Each trial starts from this state, since CABAC contexts adapt as they code. Only the
    // winner's state goes back to the caller, for the next block to continue from.
    const H264EncBitCounter before = counter;
    ModeCost best = {kDc, kNoCost};
    const auto tryMode = [&](int mode) {
        Predict(block, mode);
        coder_.template CodeIntraBlock<kSize>(canvas_, block.index, nullptr);
        const Cost distortion =
            slice_.Distortion(kSize, kSize, slice_.source.Luma(block.index), canvas_.Block(block.index));
        // Bits can only add to the cost, so with a best of 900 a distortion of 950 is dropped
        // without counting them.
        if (distortion > best.cost) return;
        H264EncBitCounter trial = before;
        CountBlock(block, mode, trial);
        const Cost cost = distortion + slice_.qp.rdLambda * trial.TakeBits();
        // The tie rule is spelled out because the shortlist arrives in order of estimate, not of
        // mode number.
        if (cost > best.cost || (cost == best.cost && mode > best.mode)) return;
        best = {mode, cost};
        counter = trial;
    };
    if (slice_.tools.reducedIntraRd && (block.neighbours & kCorner) == kCorner) {
        for (const int mode : MostPromisingModes(block)) tryMode(mode);
        return best;
    }
    for (int mode = 0; mode < kIntraBlockModeCount; ++mode) {
        if (Allows(block.neighbours, mode)) tryMode(mode);
    }
    return best;
}

template <class Sample, int kSize>
Cost IntraBlockDecision<Sample, kSize>::SelectModes(Cost bound) {
    constexpr int kHeaderBits = kSize == 4 ? 24 : 12;
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.type = MacroblockType::IntraNxN;
    macroblock.transform8x8 = kSize == 8;
    slice_.LoadIntraNeighbours();
    // Copied after the neighbours are loaded, so that the blocks at the edges have them to predict
    // from.
    canvas_ = slice_.luma;

    const bool mayChooseByRd =
        !slice_.syntax.mbaff || (slice_.syntax.type == SliceType::I && slice_.picture.stream.params.mbaff_intra_switch);
    Cost total;
    if (slice_.tools.rdDecision && mayChooseByRd) {
        // Lives across all blocks of the macroblock, so each block is priced with the contexts its
        // predecessors left.
        H264EncBitCounter counter(*slice_.contexts);
        total = ChooseBlockModes(bound, [&](const Block& block) { return SelectBlockModeRD(block, counter); });
    } else if (kSize == 4 && slice_.tools.sadOnly) {
        // The sums of absolute differences of all modes of a block are had at once for less than those of three.
        const auto measureAll = slice_.intra.luma4x4Sads;
        const std::array<Cost, 2> modeBits = {slice_.BitCost(4), slice_.BitCost(1)};
        const int bitDepth = slice_.format.lumaDepth;
        total = ChooseBlockModes(bound, [&](const Block& block) {
            // CheapestMode reads only the entries of modes it tries, so those of impossible modes
            // do not matter.
            std::array<int, kIntraBlockModeCount> errors;
            measureAll(slice_.source.Luma(block.index), slice_.kSourceStride, canvas_.Block(block.index),
                       canvas_.kStride, block.neighbours, bitDepth, errors);
            return CheapestMode(block, modeBits, [&errors](int mode) { return errors[mode]; });
        });
    } else {
        total = ChooseBlockModes(bound, [this](const Block& block) { return SelectBlockModeSAD(block); });
    }
    // Leaves the kept modes as they were, though the canvas has already changed.
    if (total > bound) return total;
    modes_ = macroblock.intraModes;
    codedLuma_ = macroblock.codedLuma;
    // The header is added after the test, so even a completed selection can return more than the
    // bound.
    return slice_.tools.rdCheck ? MacroblockRdCost() : total + slice_.BitCost(kHeaderBits);
}

// Codes each block as `choose` decides, and sums the costs, up to the first block that takes them past `bound`.
template <class Sample, int kSize>
template <class Choose>
Cost IntraBlockDecision<Sample, kSize>::ChooseBlockModes(Cost bound, Choose choose) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    Cost total = 0;
    // The step is 1 for 4x4 blocks and 4 for 8x8 ones, which then start at orders 0, 4, 8 and 12.
    for (int order = 0; order < 16; order += kStep) {
        const Block block = BlockAt(kBlockOrder[order]);
        const ModeCost chosen = choose(block);
        total += chosen.cost;
        if (total > bound) return total;
        // An 8x8 block fills all four of its 4x4 entries, because neighbours look modes up by 4x4
        // block.
        for (int i = 0; i < kStep; ++i)
            macroblock.intraModes[kBlockOrder[order + i]] = static_cast<int8_t>(chosen.mode);
        // The trials leave the canvas with whatever they tried last, so the chosen mode is
        // predicted anew before coding.
        Predict(block, chosen.mode);
        coder_.template CodeIntraBlock<kSize>(canvas_, block.index, nullptr);
    }
    return total;
}

template <class Sample, int kSize>
Cost IntraBlockDecision<Sample, kSize>::MacroblockRdCost() {
    // The pattern has to be settled before the bits are counted.
    coder_.SetLumaPattern();
    return slice_.Distortion(16, 16, slice_.source.Luma(), canvas_.Block()) +
           slice_.qp.rdLambda * slice_.CountLumaBits(slice_.syntax.type != SliceType::I);
}

template <class Sample, int kSize>
void IntraBlockDecision<Sample, kSize>::CodeMBIntraNxNLuma() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.intraModes = modes_;
    macroblock.codedLuma = codedLuma_;
    // Without a trellis the loop is skipped and the reconstruction of the selection stands. With
    // one, every block is predicted again, since changed levels change the samples that later
    // blocks build on.
    auto trellis = coder_.TrellisFrom(2, kSize == 4 ? BlockCategory::Luma4x4 : BlockCategory::Luma8x8);
    for (int order = 0; trellis && order < 16; order += kStep) {
        const Block block = BlockAt(kBlockOrder[order]);
        Predict(block, modes_[block.index]);
        coder_.template CodeIntraBlock<kSize>(canvas_, block.index, &*trellis);
    }
    coder_.SetLumaPattern();
    slice_.luma = canvas_;
}

// The templates are defined in this source file, so other code can link only against these four
// combinations.
template class IntraBlockDecision<uint8_t, 4>;
template class IntraBlockDecision<uint8_t, 8>;
template class IntraBlockDecision<uint16_t, 4>;
template class IntraBlockDecision<uint16_t, 8>;

}  // namespace qre::h264::enc
