/*
 * Each GOB is a header followed by its 33 macroblocks, and each of these is decided on,
 * transformed, quantised, written and rebuilt in the target frame before the next begins. Intra
 * macroblocks go straight to the transform, while predicted ones are first searched for a vector
 * and predicted with or without the loop filter, and may still turn intra or be left out. The
 * quantiser, address step and vector predictor mirror what a decoder holds at that point, so they
 * change only in Encode and WriteMacroblock.
 */
#include "core/h261/gob_encoder.h"

#include <cstdlib>

#include "core/h261/tables.h"

namespace qre::h261 {
namespace {

constexpr int kLevelsWithCodes = 16;

// Pairs of run and level without a code keep a length of 0, which tells WriteBlock to use the
// escape.
constexpr auto kCodesByRunAndLevel = [] {
    std::array<std::array<CodeWord, kLevelsWithCodes>, 64> codes{};
    for (const auto& [word, run, level] : kCoefficientCodes) codes[run][level] = word;
    return codes;
}();

// 4.2.4.
void WriteBlock(BitWriter& bits, const CodedBlock& block, bool intra) {
    // One bit is enough for a first level of 1 because a block without an intra DC is written only
    // if it has events, so the end of block cannot come first.
    constexpr CodeWord kFirstLevelOfOne = {1, 1};
    if (intra) block.WriteIntraDc(bits);
    bool first = !intra;
    block.ForEachEvent(kZigzag, [&](int run, int level, bool /*last*/) {
        const int size = std::abs(level);
        CodeWord word = size < kLevelsWithCodes ? kCodesByRunAndLevel[run][size] : CodeWord{};
        if (first && run == 0 && size == 1) word = kFirstLevelOfOne;
        first = false;
        if (word.length != 0) return WriteSignedCode(bits, word, level);
        WriteCode(bits, kCoefficientEscape);
        // Six bits of run and eight of level in two's complement: run 3 and level -20 give 3 * 256
        // + 236 = 1004.
        bits.Write(run << 8 | (level & 0xFF), 14);
    });
    WriteCode(bits, kEndOfBlock);
}

}  // namespace

void GobEncoder::Encode(int number, bool intra) {
    bits_.Write(1, kStartCodeLength);
    bits_.Write(number, 4);
    bits_.Write(pictureQuant_, 5);
    bits_.WriteFlag(false);  // GEI.
    quant_ = pictureQuant_;
    addressStep_ = 0;
    for (int index = 0; index < kGobMacroblocks; ++index) {
        // A step above 0 here means that the macroblock before was not coded, which clears the
        // vector predictor just as a new row of 11 does.
        if (index % kGobColumns == 0 || addressStep_ > 0) predictor_ = {};
        // Counts this macroblock too: if 4 was coded and 5 and 6 were not, 7 is written with a
        // step of 3.
        ++addressStep_;
        if (intra) {
            CodeIntra(MacroblockPlace(number, index));
        } else {
            CodePredicted(MacroblockPlace(number, index));
        }
    }
}

void GobEncoder::CodeIntra(Vector mb) {
    coder_.TransformIntra(frames_.source, mb);
    // Starts at coefficient 1 because the DC is written apart from the levels and cannot force a
    // coarser quantiser.
    const int quant = AdaptedQuant(kAllBlocks, 1);
    for (CodedBlock& block : coder_.blocks) block.Quantize(BlockKind::Intra, quant);
    WriteMacroblock(kIntra, quant, {}, kAllBlocks);
    coder_.Reconstruct(frames_.target, mb, true, kAllBlocks);
}

void GobEncoder::CodePredicted(Vector mb) {
    constexpr int kIntraMargin = 64;
    const BlockMatcher matcher = MatcherOf(mb, 0);
    // Keeps the displaced 16x16 block within the reference. In QCIF the macroblock in column 10
    // allows x from -160 to 176 - 160 - 16 = 0.
    const Window inside{mb * -16, frames_.source.Size() - mb * 16 - Vector{16, 16}};
    Match match = params_.Search(matcher, {{}, matcher.Sad()}, inside);
    const Samples luma = frames_.source.Block(mb, 0);
    // Intra must win by more than the margin: at a SAD of 1000 it takes a deviation below 936. A
    // SAD of 64 or less skips the computation, as no deviation could be low enough.
    if (match.sad > kIntraMargin && coder_.costs.deviation16x16(luma.data, luma.stride) < match.sad - kIntraMargin) {
        return CodeIntra(mb);
    }

    // Must come before TransformInter, which takes the prediction from the target and the SAD from
    // the match.
    const bool filtered = PredictBest(mb, match);
    const int transformed = coder_.TransformInter(frames_.source, frames_.target, mb, match.sad, pictureQuant_);
    const int quant = AdaptedQuant(transformed, 0);
    int pattern = 0;
    for (int block = 0; block < kBlocks; ++block) {
        if ((transformed & PatternBit(block)) == 0 || coder_.sads[block] < kBlockSadFactor * quant) continue;
        coder_.blocks[block].Quantize(BlockKind::Inter, quant);
        if (coder_.blocks[block].HasEvents()) pattern |= PatternBit(block);
    }
    const bool moved = match.vector != Vector{};
    // Nothing is written, so a decoder repeats the previous picture here. A filtered prediction
    // differs from that and has to be replaced by a plain copy; an unfiltered one with a zero
    // vector already equals it.
    if (pattern == 0 && !moved) {
        if (filtered) frames_.target.CopyMacroblock(frames_.reference, mb);
        return;
    }
    // The filter bit always comes with the vector bit, so a filtered macroblock that did not move
    // still sends its zero vector.
    const int type =
        (moved || filtered ? kHasVector : 0) | (filtered ? kFiltered : 0) | (pattern != 0 ? kHasPattern : 0);
    // Without coefficients the quantiser in force is passed on, so that no change of it is
    // written.
    WriteMacroblock(type, pattern != 0 ? quant : quant_, match.vector, pattern);
    coder_.Reconstruct(frames_.target, mb, false, pattern);
}

// Leaves the better prediction in the target and its luma SAD in `match`. True if that is the filtered one.
bool GobEncoder::PredictBest(Vector mb, Match& match) {
    constexpr int kFilterBonus = 16;
    PredictMacroblock(frames_.reference, frames_.target, mb, match.vector, true);
    const int filteredLuma = MatcherOf(mb, 0).Sad(frames_.target.Block(mb, 0));
    int loss = filteredLuma - match.sad;
    for (const int plane : {1, 2}) {
        const BlockMatcher matcher = MatcherOf(mb, plane);
        loss += matcher.Sad(frames_.target.At(plane, mb * 8)) - matcher.Sad(match.vector / 2);
    }
    // The filtered prediction is kept up to a loss of 16 over luma and both chroma planes; from 17
    // on the plain one is built over it, and the SAD in the match stays that of the search.
    if (loss > kFilterBonus) {
        PredictMacroblock(frames_.reference, frames_.target, mb, match.vector, false);
        return false;
    }
    match.sad = filteredLuma;
    return true;
}

BlockMatcher GobEncoder::MatcherOf(Vector mb, int plane) const {
    const int size = plane == 0 ? 16 : 8;
    return {coder_.costs, frames_.source.At(plane, mb * size), frames_.reference.At(plane, mb * size), size};
}

// The finest quantiser, from the picture's on, at which no level needs clipping.
int GobEncoder::AdaptedQuant(int pattern, int firstCoefficient) const {
    constexpr int kAlwaysInRange = 8;
    int quant = pictureQuant_;
    // One quantiser serves the whole macroblock, so a rise for one block carries over to the next.
    // The largest value that a quantiser can restore is compared with the peak; its last term is
    // the quantiser made odd, 3 for both 3 and 4.
    for (int block = 0; block < kBlocks && pictureQuant_ < kAlwaysInRange; ++block) {
        if ((pattern & PatternBit(block)) == 0) continue;
        const int peak = coder_.blocks[block].Peak(firstCoefficient);
        while (peak > 2 * kMaxLevel * quant + ((quant - 1) | 1)) ++quant;
    }
    return quant;
}

// 4.2.3.
void GobEncoder::WriteMacroblock(int type, int quant, Vector vector, int pattern) {
    WriteCode(bits_, kAddressCodes[addressStep_]);
    // The type passed in never has the quantiser bit; it is added here when the value differs from
    // the last one written.
    WriteCode(bits_, kTypeCodes[type | (quant != quant_ ? kHasQuant : 0)]);
    if (quant != quant_) bits_.Write(quant, 5);
    if ((type & kHasVector) != 0) {
        // Differences are sent modulo 32: from 12 to -10 is -22, sent as 10, and the decoder turns
        // 12 + 10 = 22 back into -10.
        WriteCode(bits_, kMvdCodes[(vector.x - predictor_.x) & 31]);
        WriteCode(bits_, kMvdCodes[(vector.y - predictor_.y) & 31]);
    }
    if ((type & kHasPattern) != 0) WriteCode(bits_, kPatternCodes[pattern]);
    for (int block = 0; block < kBlocks; ++block) {
        if ((pattern & PatternBit(block)) != 0) WriteBlock(bits_, coder_.blocks[block], type == kIntra);
    }
    // Updated last, since the codes above depend on the old values. Intra passes a zero vector,
    // which clears the predictor.
    addressStep_ = 0;
    quant_ = quant;
    predictor_ = vector;
}

}  // namespace qre::h261
