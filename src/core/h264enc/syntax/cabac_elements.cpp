/*
 * Turns the syntax elements of one macroblock into bins and picks the context of each, mostly as a
 * base offset plus an increment drawn from the left and above neighbours. Values come from the
 * arguments or from the current macroblock's record, whose coded masks and patterns must be set
 * before the residual is put. Short elements go straight to the sink, while longer ones work on a
 * `Registers` object and end with `Store`. `PutMVD` also writes to the record, because later calls
 * derive their contexts from the differences it keeps there. The same code serves the bitstream
 * and the bit counter.
 */
#include "core/h264enc/syntax/cabac_elements.h"

#include <bit>
#include <cstdlib>
#include <span>

#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

// Table 9-34: ctxIdxOffset.
constexpr int kMbTypeI = 3;
constexpr int kSkipFlagP = 11;
constexpr int kMbTypeP = 14;
constexpr int kMbTypePSuffix = 17;
constexpr int kSubMbTypeP = 21;
constexpr int kSkipFlagB = 24;
constexpr int kMbTypeB = 27;
constexpr int kMbTypeBSuffix = 32;
constexpr int kSubMbTypeB = 36;
// Horizontal, then vertical. Each component has seven contexts: three for the first bin and four
// for the rest of the prefix.
constexpr std::array<int, 2> kMvd = {40, 47};
constexpr int kRefIdx = 54;
constexpr int kQpDelta = 60;
constexpr int kChromaPredMode = 64;
constexpr int kPrevIntraPredModeFlag = 68;
constexpr int kRemIntraPredMode = 69;
constexpr int kFieldFlag = 70;
constexpr int kLumaPattern = 73;
constexpr int kChromaPattern = 77;
constexpr int kTransformSizeFlag = 399;

// 9.3.3.1.3: ctxIdxInc of the significance map of a 4:2:2 chroma DC block, by position.
constexpr std::array<uint8_t, 7> kIncrementOfChromaDc422 = {0, 0, 1, 1, 2, 2, 2};

}  // namespace

// condTermFlagA + condTermFlagB, where a macroblock that is not available gives 0.
template <class Sink>
template <class Condition>
int CabacElements<Sink>::CountNeighbours(Condition holds) const {
    const H264EncMBInfo* a = current_.left[0].macroblock;
    const H264EncMBInfo* b = current_.above;
    return (a != nullptr && holds(*a)) + (b != nullptr && holds(*b));
}

// Sends the low `count` bits of `bins`, highest first and all in one context: 0b110 with a count
// of 3 gives 1, 1, 0.
template <class Sink>
void CabacElements<Sink>::PutBins(int context, unsigned bins, int count) {
    while (count-- > 0) sink_.EncodeBin(context, bins >> count & 1);
}

template <class Sink>
void CabacElements<Sink>::PutSkip(bool skipped, int) {
    // A neighbour that exists and is not skipped raises the increment, so a P macroblock between
    // two coded ones uses context 11 + 2 = 13.
    const int increment = CountNeighbours([](const auto& other) { return other.type != MacroblockType::Skip; });
    sink_.EncodeBin((slice_.type == SliceType::P ? kSkipFlagP : kSkipFlagB) + increment, skipped);
}

template <class Sink>
void CabacElements<Sink>::PutMBFieldFlag() {
    // The flag belongs to a pair of macroblocks, so the neighbours are pairs too; a pair that is
    // not available counts as a frame pair.
    const auto isField = [](const H264EncMBInfo* pair) { return pair != nullptr && pair->field; };
    sink_.EncodeBin(kFieldFlag + isField(current_.leftPair) + isField(current_.abovePair), macroblock_.field);
}

template <class Sink>
void CabacElements<Sink>::PutMBType(int mbType) {
    if (slice_.type == SliceType::I) {
        const int increment = CountNeighbours([](const auto& other) { return other.type != MacroblockType::IntraNxN; });
        PutIntraMBType(kMbTypeI + increment, {kMbTypeI + 3, kMbTypeI + 4, kMbTypeI + 5, kMbTypeI + 6, kMbTypeI + 7});
        return;
    }
    if (slice_.type == SliceType::B) {
        PutBMBType(mbType);
    } else {
        sink_.EncodeBin(kMbTypeP, macroblock_.IsIntra());
        if (!macroblock_.IsIntra()) {
            // Types 0 to 3 become 000, 011, 010 and 001, counting the intra bin in front. The
            // second bin also chooses the context of the third: 17 after a one, 16 after a zero.
            const bool inHalves = mbType == 1 || mbType == 2;
            sink_.EncodeBin(kMbTypeP + 1, inHalves);
            sink_.EncodeBin(kMbTypeP + (inHalves ? 3 : 2), mbType & 1);
        }
    }
    if (macroblock_.IsIntra()) {
        const int first = slice_.type == SliceType::P ? kMbTypePSuffix : kMbTypeBSuffix;
        PutIntraMBType(first, {first + 1, first + 2, first + 2, first + 3, first + 3});
    }
}

// Table 9-36. The encoder takes I_PCM only in CAVLC slices.
template <class Sink>
void CabacElements<Sink>::PutIntraMBType(int firstContext, const std::array<int, 5>& contexts) {
    sink_.EncodeBin(firstContext, macroblock_.type != MacroblockType::IntraNxN);
    if (macroblock_.type == MacroblockType::IntraNxN) return;
    // Intra 16x16 and I_PCM part at this bin: a terminating one would announce I_PCM.
    sink_.EncodeNoTermination();
    // One bin is enough for luma, as an Intra_16x16 macroblock codes AC levels for all quadrants
    // or for none. With luma uncoded, chroma pattern 1 and mode 2, the bins from here on are 0, 1,
    // 0, 1, 0.
    sink_.EncodeBin(contexts[0], macroblock_.lumaPattern != 0);
    sink_.EncodeBin(contexts[1], macroblock_.chromaPattern != 0);
    if (macroblock_.chromaPattern != 0) sink_.EncodeBin(contexts[2], macroblock_.chromaPattern == 2);
    sink_.EncodeBin(contexts[3], macroblock_.intra16x16Mode >> 1);
    sink_.EncodeBin(contexts[4], macroblock_.intra16x16Mode & 1);
}

// Table 9-37; only the prefix, for an intra macroblock.
template <class Sink>
void CabacElements<Sink>::PutBMBType(int mbType) {
    const int increment = CountNeighbours(
        [](const auto& other) { return other.type != MacroblockType::Skip && other.type != MacroblockType::Direct; });
    sink_.EncodeBin(kMbTypeB + increment, mbType != 0);
    if (mbType == 0) return;
    // Type 1 ends as 1, 0, 0 and type 2 as 1, 0, 1.
    sink_.EncodeBin(kMbTypeB + 3, mbType > 2);
    if (mbType <= 2) {
        sink_.EncodeBin(kMbTypeB + 5, mbType == 2);
        return;
    }
    // Types 3 to 10 take three more bits, 000 to 111, and types 12 to 21 take four, 0000 to 1001.
    // The four-bit codes never begin with 101, 110 or 111, which leaves these free as three-bit
    // codes for intra, type 11 and type 22. An intra macroblock must therefore come with a type
    // above 22 to get its prefix.
    sink_.EncodeBin(kMbTypeB + 4, mbType > 10);
    if (mbType <= 10) {
        PutBins(kMbTypeB + 5, mbType - 3, 3);
    } else if (mbType >= 12 && mbType <= 21) {
        PutBins(kMbTypeB + 5, mbType - 12, 4);
    } else {
        PutBins(kMbTypeB + 5, mbType == 11 ? 0b110 : mbType == 22 ? 0b111 : 0b101, 3);
    }
}

// Table 9-38. The encoder cuts no quadrant of a B macroblock further.
template <class Sink>
void CabacElements<Sink>::PutSubMBType(int subMbType) {
    if (slice_.type == SliceType::P) {
        // Types 0 to 3 become 1, 00, 011 and 010.
        sink_.EncodeBin(kSubMbTypeP, subMbType == 0);
        if (subMbType > 0) sink_.EncodeBin(kSubMbTypeP + 1, subMbType > 1);
        if (subMbType > 1) sink_.EncodeBin(kSubMbTypeP + 2, subMbType == 2);
        return;
    }
    sink_.EncodeBin(kSubMbTypeB, subMbType != 0);
    if (subMbType == 0) return;
    // Types 1 and 2 become 100 and 101, with the third bin in context 39. Type 3 becomes 11000,
    // whose third bin has context 38 and whose last two share 39.
    sink_.EncodeBin(kSubMbTypeB + 1, subMbType == 3);
    if (subMbType == 3) {
        sink_.EncodeBin(kSubMbTypeB + 2, false);
        PutBins(kSubMbTypeB + 3, 0, 2);
    } else {
        sink_.EncodeBin(kSubMbTypeB + 3, subMbType == 2);
    }
}

template <class Sink>
void CabacElements<Sink>::PutTransformSize8x8Flag() {
    const int increment = CountNeighbours([](const auto& other) { return other.transform8x8; });
    sink_.EncodeBin(kTransformSizeFlag + increment, macroblock_.transform8x8);
}

template <class Sink>
void CabacElements<Sink>::PutIntraPredMode(int remainder) {
    // The most probable mode costs a single one. Otherwise a zero is followed by the remainder's
    // three bits, lowest first: 6 gives 0, 0, 1, 1.
    typename Sink::Registers sink(sink_);
    sink.EncodeBin(kPrevIntraPredModeFlag, remainder < 0);
    for (int bit = 0; remainder >= 0 && bit < 3; ++bit) sink.EncodeBin(kRemIntraPredMode, remainder >> bit & 1);
    sink.Store();
}

template <class Sink>
void CabacElements<Sink>::PutChromaPredMode() {
    const int mode = macroblock_.chromaMode;
    // The mode counts only for intra neighbours, whatever the record of an inter macroblock holds
    // in that field.
    const int increment = CountNeighbours([](const auto& other) { return other.IsIntra() && other.chromaMode != 0; });
    // Modes 0 to 3 become 0, 10, 110 and 111; the highest needs no closing zero.
    sink_.EncodeBin(kChromaPredMode + increment, mode > 0);
    if (mode > 0) sink_.EncodeBin(kChromaPredMode + 3, mode > 1);
    if (mode > 1) sink_.EncodeBin(kChromaPredMode + 3, mode > 2);
}

template <class Sink>
void CabacElements<Sink>::PutRefIdx(int list, Partition partition, int) {
    // A neighbour counts only if its index was really sent, so a quadrant predicted in direct mode
    // gives 0 even if its index is above zero.
    const auto sentIndexAboveZero = [&](H264EncBlockLocation at) {
        const int quadrant = QuadrantOf(at.block);
        const H264EncMBInfo* other = at.macroblock;
        if (other == nullptr || (other->directQuadrants >> quadrant & 1) != 0) return false;
        // Each frame reference stands for two fields, so seen from a frame macroblock, indices 0
        // and 1 of a field macroblock both mean frame 0.
        return other->motion.refIdx[list][quadrant] > (other->field && !macroblock_.field ? 1 : 0);
    };
    const int block = partition.FirstBlock();
    const int reference = macroblock_.motion.Reference(list, partition);
    const int increment = sentIndexAboveZero(current_.LeftOf(block)) + 2 * sentIndexAboveZero(current_.AboveOf(block));
    typename Sink::Registers sink(sink_);
    sink.EncodeBin(kRefIdx + increment, reference > 0);
    // Ones for the index and a closing zero. Index 2 gives 1, 1, 0 in contexts 54 plus the
    // increment, 58 and 59.
    for (int bin = 1; bin <= reference; ++bin) sink.EncodeBin(kRefIdx + (bin == 1 ? 4 : 5), bin < reference);
    sink.Store();
}

template <class Sink>
void CabacElements<Sink>::PutMVD(int list, Partition partition, H264EncMV difference) {
    std::array<int, 2> sums{};
    const int block = partition.FirstBlock();
    for (const H264EncBlockLocation at : {current_.LeftOf(block), current_.AboveOf(block)}) {
        // Intra, skipped and wholly direct macroblocks sent no differences and add nothing to the
        // sums.
        if (at.macroblock == nullptr || at.macroblock->type != MacroblockType::Inter) continue;
        const auto [x, y] = at.macroblock->vectorDifferences[list][at.block];
        sums[0] += x;
        // Brings the neighbour's vertical difference to the units of this macroblock. A 6 from a
        // field neighbour counts as 12 in a frame macroblock, a 6 from a frame neighbour counts as
        // 3 in a field one, and between equals it stays 6.
        sums[1] += y << at.macroblock->field >> macroblock_.field;
    }
    typename Sink::Registers sink(sink_);
    PutMVDComponent(sink, kMvd[0], sums[0], difference.x);
    PutMVDComponent(sink, kMvd[1], sums[1], difference.y);
    sink.Store();

    // The cap makes a magnitude fit a byte without changing a context: even halved for a field
    // macroblock, 255 gives 127, still above the highest threshold of 32.
    const auto magnitude = [](int value) { return static_cast<uint8_t>(std::min(std::abs(value), 255)); };
    const std::array magnitudes = {magnitude(difference.x), magnitude(difference.y)};
    auto& stored = macroblock_.vectorDifferences[list];
    // Partitions are measured in 4x4 blocks, so only the whole macroblock, 4 by 4, adds up to 8.
    // Every block the partition covers gets the magnitudes, since a later neighbour may look up
    // any of them.
    if (partition.width + partition.height == 8) {
        stored.fill(magnitudes);
        return;
    }
    for (int row = 0; row < partition.height; ++row) std::fill_n(&stored[block + 4 * row], partition.width, magnitudes);
}

template <class Sink>
[[gnu::always_inline]] inline void CabacElements<Sink>::PutMVDComponent(typename Sink::Registers& sink,
                                                                        int firstContext, int neighbourSum, int value) {
    constexpr int kFirstEscaped = 9;
    const int magnitude = std::abs(value);
    // Neighbour sums up to 2, from 3 to 32 and above 32 select the three contexts of the first
    // bin.
    sink.EncodeBin(firstContext + (neighbourSum > 2) + (neighbourSum > 32), magnitude != 0);
    if (magnitude == 0) return;
    // The unary prefix: ones, and a zero unless the suffix follows.
    for (int bin = 1; bin < std::min(magnitude, kFirstEscaped); ++bin)
        sink.EncodeBin(firstContext + std::min(bin + 2, 6), true);
    // A magnitude of 3 gives 1, 1, 1, 0, the last three in increments 3, 4 and 5. A magnitude of
    // 12 gives nine ones without a zero, then 12 - 9 = 3 as an Exp-Golomb code of order 3. The
    // sign follows in either case, but not after a zero magnitude.
    if (magnitude < kFirstEscaped) sink.EncodeBin(firstContext + std::min(magnitude + 2, 6), false);
    if (magnitude >= kFirstEscaped) EncodeExpGolombBypass(sink, magnitude - kFirstEscaped, 3);
    sink.EncodeBypass(value < 0, 1);
}

template <class Sink>
void CabacElements<Sink>::PutCBP(bool withChroma) {
    // The luma contexts count neighbours without coded levels, the reverse of the chroma ones
    // below. A neighbour that is not available counts as coded here.
    const auto isUncoded = [](H264EncBlockLocation at) {
        return at.macroblock != nullptr && (at.macroblock->lumaPattern >> QuadrantOf(at.block) & 1) == 0;
    };
    typename Sink::Registers sink(sink_);
#pragma GCC unroll 4
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int block = Quadrant(quadrant).FirstBlock();
        const int increment = isUncoded(current_.LeftOf(block)) + 2 * isUncoded(current_.AboveOf(block));
        sink.EncodeBin(kLumaPattern + increment, macroblock_.lumaPattern >> quadrant & 1);
    }
    // The first bin tells whether the pattern is above 0, the second whether it is above 1, so
    // patterns 0, 1 and 2 give 0, 10 and 11. The second bin has its own four contexts, from 81.
    for (int bin = 0; withChroma && bin < 2 && bin <= macroblock_.chromaPattern; ++bin) {
        const auto goesOn = [bin](const H264EncMBInfo* other) {
            return other != nullptr && other->chromaPattern > bin;
        };
        const int increment = goesOn(current_.left[0].macroblock) + 2 * goesOn(current_.above);
        sink.EncodeBin(kChromaPattern + 4 * bin + increment, goesOn(&macroblock_));
    }
    sink.Store();
}

template <class Sink>
void CabacElements<Sink>::PutQPDelta(int delta, int previousDelta) {
    // Interleaves the signs, so that small changes stay short: 1, -1, 2, -2 become 1, 2, 3, 4. The
    // code is then sent as that many ones and a zero; a delta of -1 gives 1, 1, 0.
    const int code = delta > 0 ? 2 * delta - 1 : -2 * delta;
    typename Sink::Registers sink(sink_);
    sink.EncodeBin(kQpDelta + (previousDelta != 0), code > 0);
    for (int bin = 1; bin <= code; ++bin) sink.EncodeBin(kQpDelta + (bin == 1 ? 2 : 3), bin < code);
    sink.Store();
}

// 9.3.3.1.1.9.
template <class Sink>
[[gnu::always_inline]] inline int CabacElements<Sink>::CodedBlockFlagIncrement(BlockCategory category,
                                                                               int index) const {
    const bool isLumaBlock = category == BlockCategory::Luma4x4 || category == BlockCategory::LumaAc;
    // `index` counts blocks row by row, four to a row. Outside the first column and the first row
    // the neighbours are one bit and four bits back: block 5 looks at bits 4 and 1.
    if (isLumaBlock && (index & 3) != 0 && index >= 4) {
        // Both neighbours lie in this macroblock.
        const unsigned coded = macroblock_.codedLuma;
        return (coded >> (index - 1) & 1) + 2 * (coded >> (index - 4) & 1);
    }
    const auto increment = [&](auto mask, H264EncBlockLocation a, H264EncBlockLocation b) {
        // A neighbour that is not available counts as coded for an intra macroblock and as uncoded
        // for an inter one. In the top left corner of a slice the increment is thus 3 or 0.
        const auto isCoded = [&](H264EncBlockLocation at) -> int {
            return at.macroblock == nullptr ? macroblock_.IsIntra() : at.macroblock->*mask >> at.block & 1;
        };
        return isCoded(a) + 2 * isCoded(b);
    };
    switch (category) {
        case BlockCategory::LumaDc:
        case BlockCategory::ChromaDc:
            // A DC block covers the whole macroblock, so its neighbours are the blocks with the
            // same bit in the macroblocks to the left and above.
            return increment(&H264EncMBInfo::codedDc, {current_.left[0].macroblock, index}, {current_.above, index});
        case BlockCategory::ChromaAc:
            return increment(&H264EncMBInfo::codedChroma, LeftOfChroma(current_, slice_, index),
                             AboveOfChroma(current_, slice_, index));
        default: return increment(&H264EncMBInfo::codedLuma, current_.LeftOf(index), current_.AboveOf(index));
    }
}

// The flags of the positions before the last significant one; that one's flags follow unless it is the block's last
// position, whose significance is inferred (7.3.5.3.3).
template <class Sink>
[[gnu::always_inline]] inline void CabacElements<Sink>::PutSignificanceMap(typename Sink::Registers& sink,
                                                                           const ResidualBlock& block) const {
    const bool isField = slice_.IsFieldCoded(macroblock_);
    const ResidualContexts& contexts = kResidualContexts[static_cast<int>(block.category)];
    CabacState* const significant = sink.States() + contexts.significant[isField];
    CabacState* const last = sink.States() + contexts.last[isField];
    const uint64_t map = block.significant;
    // The map must not be zero, or this would be -1; `PutResidualBlock` calls only for blocks with
    // levels.
    const int lastPosition = 63 - std::countl_zero(map);
    // With 16 positions and levels at 0 and 3, the loop sends 1 and a last flag of 0, then 0, 0,
    // and the code after it sends 1, 1. With the last level at 15, the loop covers 0 to 14 and
    // nothing follows, since reaching the end implies that level.
    const int end = std::min(lastPosition, block.size - 1);

    // These serve the chroma DC block of eight levels, where both flags use the same increments;
    // an 8x8 luma block replaces them below.
    const uint8_t* significantIncrement = kIncrementOfChromaDc422.data();
    const uint8_t* lastIncrement = significantIncrement;
    if (block.category == BlockCategory::Luma8x8) {
        significantIncrement = kSignificantInc8x8[isField].data();
        lastIncrement = kLastInc8x8.data();
    } else if (block.size != 8) {
        // Every other block's increment is its position.
        for (int position = 0; position < end; ++position) {
            const bool isSignificant = map >> position & 1;
            sink.EncodeBin(significant[position], isSignificant);
            if (isSignificant) sink.EncodeBin(last[position], false);
        }
        if (lastPosition < block.size - 1) {
            sink.EncodeBin(significant[end], true);
            sink.EncodeBin(last[end], true);
        }
        return;
    }
    for (int position = 0; position < end; ++position) {
        const bool isSignificant = map >> position & 1;
        sink.EncodeBin(significant[significantIncrement[position]], isSignificant);
        if (isSignificant) sink.EncodeBin(last[lastIncrement[position]], false);
    }
    if (lastPosition < block.size - 1) {
        sink.EncodeBin(significant[significantIncrement[end]], true);
        sink.EncodeBin(last[lastIncrement[end]], true);
    }
}

template <class Sink>
[[gnu::always_inline]] inline void CabacElements<Sink>::PutLevels(typename Sink::Registers& sink,
                                                                  const ResidualBlock& block) const {
    CabacState* const contexts = sink.States() + kResidualContexts[static_cast<int>(block.category)].level;
    // The highest increment a level may use; chroma DC has one context fewer.
    const int lastIncrement = block.category == BlockCategory::ChromaDc ? 8 : 9;
    const int32_t* const levels = block.levels;
    int state = 0;
    // Levels go from the highest position down. `state` carries what the earlier levels were into
    // the contexts of the next, so the order is part of the format.
    for (uint64_t remaining = block.significant; remaining != 0;) {
        const int position = 63 - std::countl_zero(remaining);
        remaining ^= uint64_t{1} << position;
        const int level = levels[position];
        state = EncodeLevelMagnitude(sink, contexts, state, std::abs(level), lastIncrement);
        sink.EncodeBypass(level < 0, 1);
    }
}

template <class Sink>
void CabacElements<Sink>::PutResidualBlock(const ResidualBlock& block, int index) {
    // For a block on its own; the quadrant and chroma methods share one `Registers` object among
    // several blocks.
    typename Sink::Registers sink(sink_);
    PutResidualBlock(sink, block, index);
    sink.Store();
}

// With one set of the coder's registers for the four blocks.
template <class Sink>
void CabacElements<Sink>::PutLumaQuadrant(BlockCategory category, const std::array<LevelBlock<16>, 16>& blocks,
                                          int quadrant) {
    // Any category other than `Luma4x4` is coded as `LumaAc`.
    if (category == BlockCategory::Luma4x4) [[likely]] {
        PutLumaQuadrantOf<BlockCategory::Luma4x4>(blocks, quadrant);
    } else {
        PutLumaQuadrantOf<BlockCategory::LumaAc>(blocks, quadrant);
    }
}

// With the category known, so that none of its choices is left to the loop. The rare Intra_16x16 AC blocks have their
// copy out of the way of the common one.
template <class Sink>
template <BlockCategory kCategory>
[[gnu::noinline]] void CabacElements<Sink>::PutLumaQuadrantOf(const std::array<LevelBlock<16>, 16>& blocks,
                                                              int quadrant) {
    typename Sink::Registers sink(sink_);
#pragma GCC unroll 1
    // `kBlockOrder` turns the coding order into the row by row index that both the levels and the
    // bits of `codedLuma` use.
    for (const int index : std::span(kBlockOrder).subspan(4 * quadrant, 4)) {
        const bool isCoded = macroblock_.codedLuma >> index & 1;
        PutResidualBlock(sink, ResidualBlock::Of(kCategory, blocks[index], isCoded), index);
    }
    sink.Store();
}

template <class Sink>
void CabacElements<Sink>::PutChromaResidual(const ChromaLevels& chroma, int blockCount, bool withAc) {
    typename Sink::Registers sink(sink_);
    const auto putDc = [&](int size) {
        for (int plane = 0; plane < 2; ++plane) {
            // Bit 0 of `codedDc` is not chroma's, so the two planes have bits 1 and 2.
            const bool isCoded = macroblock_.codedDc >> (1 + plane) & 1;
            PutResidualBlock(sink, ResidualBlock::Of(BlockCategory::ChromaDc, chroma.dc[plane], isCoded, size),
                             1 + plane);
        }
    };
    // Both branches send the same kind of blocks; the literal 4 lets the compiler settle the size,
    // and the choices that hang on it, in the first copy.
    if (blockCount == 4) {
        putDc(4);
    } else {
        putDc(blockCount);
    }
    for (int plane = 0; withAc && plane < 2; ++plane) {
        // The second plane starts at block 8 even if a plane has only four, so with `blockCount` 4
        // the bits in use are 0 to 3 and 8 to 11.
        for (int block = 8 * plane; block < 8 * plane + blockCount; ++block) {
            const bool isCoded = macroblock_.codedChroma >> block & 1;
            PutResidualBlock(sink, ResidualBlock::Of(BlockCategory::ChromaAc, chroma.blocks[block], isCoded), block);
        }
    }
    sink.Store();
}

template <class Sink>
[[gnu::always_inline]] inline void CabacElements<Sink>::PutResidualBlock(typename Sink::Registers& sink,
                                                                         const ResidualBlock& block, int index) const {
    // An 8x8 luma block sends no coded block flag, so an empty one leaves no bin at all. Other
    // blocks send a zero flag when they are empty.
    if (block.category != BlockCategory::Luma8x8) {
        const int context = kResidualContexts[static_cast<int>(block.category)].codedBlockFlag;
        sink.EncodeBin(context + CodedBlockFlagIncrement(block.category, index), block.significant != 0);
    }
    if (block.significant != 0) {
        PutSignificanceMap(sink, block);
        PutLevels(sink, block);
    }
}

// The member templates are defined in this source file, so the sinks they can be used with are the
// ones instantiated here.
template class CabacElements<H264EncBitstream>;
template class CabacElements<H264EncBitCounter>;

}  // namespace qre::h264::enc
