/*
 * Turns a macroblock's reference indices, coded block pattern and residual levels into Exp-Golomb
 * and CAVLC codes. A residual block passes from PutResidualBlock to PutCoefficients, which gathers
 * the nonzero levels from the last to the first and hands them to PutLevels and PutRuns. The
 * number of levels is stored in the macroblock, where CoeffTokenTableOf reads it to choose the
 * table for later neighbours. Blocks must therefore be coded in bitstream order.
 */
#include "core/h264enc/syntax/cavlc_elements.h"

#include <bit>
#include <cstdlib>

#include "core/syntax/h264/cavlc_tables.h"
#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

// Table 9-4 the other way round: codeNum by coded_block_pattern.
template <size_t kCount>
constexpr auto Invert(const std::array<std::array<uint8_t, kCount>, 2>& patterns) {
    std::array<std::array<uint8_t, kCount>, 2> codes{};
    for (int inter = 0; inter < 2; ++inter) {
        // The source tables give the pattern for a codeNum, intra first. Intra codeNum 0 stands
        // for pattern 47, so codes[0][47] becomes 0.
        for (uint8_t code = 0; code < kCount; ++code) codes[inter][patterns[inter][code]] = code;
    }
    return codes;
}

constexpr auto kPatternCodes = Invert(kCodedBlockPattern);
constexpr auto kMonochromePatternCodes = Invert(kCodedBlockPatternMonochrome);

void Put(BitWriter& bits, CodeWord word) {
    bits.Write(word.bits, word.length);
}

}  // namespace

void CavlcElements::PutRefIdx(int list, Partition partition, int referenceCount) {
    const int reference = macroblock_.motion.Reference(list, partition);
    // te(v): with two references a single inverted bit is enough, 1 for index 0 and 0 for index 1.
    if (referenceCount == 2) {
        bits_.WriteFlag(reference == 0);
    } else {
        bits_.WriteUe(reference);
    }
}

void CavlcElements::PutCBP(bool withChroma) {
    const bool inter = !macroblock_.IsIntra();
    bits_.WriteUe(withChroma ? kPatternCodes[inter][macroblock_.lumaPattern + 16 * macroblock_.chromaPattern]
                             : kMonochromePatternCodes[inter][macroblock_.lumaPattern]);
}

// 9.2.1.
int CavlcElements::CoeffTokenTableOf(BlockCategory category, int index) const {
    if (category == BlockCategory::ChromaDc) {
        return slice_.chromaFormat == 1 ? kCoeffTokenChromaDc420 : kCoeffTokenChromaDc422;
    }
    const bool chroma = category == BlockCategory::ChromaAc;
    const H264EncBlockLocation a = chroma ? LeftOfChroma(current_, slice_, index) : current_.LeftOf(index);
    const H264EncBlockLocation b = chroma ? AboveOfChroma(current_, slice_, index) : current_.AboveOf(index);
    const auto count = [chroma](H264EncBlockLocation at) {
        if (at.macroblock == nullptr) return 0;
        const int coded = chroma ? at.macroblock->codedChroma : at.macroblock->codedLuma;
        // The coded bit masks the stored total, so a block that was not coded counts as 0 whatever
        // its entry holds.
        return (coded >> at.block & 1) * at.macroblock->totalCoefficients[chroma][at.block];
    };
    const int sum = count(a) + count(b);
    // Two available neighbours give the rounded-up average, so 3 and 4 make 4. With one missing,
    // the sum is simply the other's count.
    return CoeffTokenTable(a.macroblock != nullptr && b.macroblock != nullptr ? (sum + 1) >> 1 : sum);
}

void CavlcElements::PutResidualBlock(const ResidualBlock& block, int index) {
    if (block.category == BlockCategory::Luma8x8) {
        Put8x8Block(block, index);
        return;
    }
    const int total = PutCoefficients(block, CoeffTokenTableOf(block.category, index));
    // Totals of DC blocks are not kept: the array has one entry for each 4x4 block, and a DC total
    // would take the place of one of them.
    if (block.category == BlockCategory::LumaDc || block.category == BlockCategory::ChromaDc) return;
    macroblock_.totalCoefficients[block.category == BlockCategory::ChromaAc][index] = static_cast<uint8_t>(total);
}

// 7.3.5.3.2: the levels are dealt out to four 4x4 blocks in turn.
void CavlcElements::Put8x8Block(const ResidualBlock& block, int firstBlock) {
    for (int part = 0; part < 4; ++part) {
        LevelBlock<16> dealt;
        for (int i = 0; i < 16; ++i) {
            dealt.levels[i] = block.levels[4 * i + part];
            dealt.significant |= uint64_t{dealt.levels[i] != 0} << i;
        }
        // Going back through PutResidualBlock gives each quarter its own table choice and its own
        // stored total.
        PutResidualBlock(ResidualBlock::Of(BlockCategory::Luma4x4, dealt, true), firstBlock + kBlockOrder[part]);
    }
}

// 7.3.5.3.2; returns TotalCoeff.
int CavlcElements::PutCoefficients(const ResidualBlock& block, int tokenTable) {
    std::array<int, 16> positions;
    std::array<int, 16> levels;
    size_t total = 0;
    for (uint64_t remaining = block.significant; remaining != 0; ++total) {
        // Taking the highest set bit first yields the coding order: a mask of 0b1011 gives
        // positions 3, 1, 0. The arrays limit a block to 16 nonzero levels.
        positions[total] = 63 - std::countl_zero(remaining);
        levels[total] = block.levels[positions[total]];
        remaining ^= uint64_t{1} << positions[total];
    }
    size_t trailingOnes = 0;
    uint32_t signs = 0;
    // At most three levels of magnitude 1 count, and the first larger one ends the run. Levels 5,
    // -1, 0, 1 in scan order become 1, -1, 5 here: two trailing ones, signs 0b01, token entry 4 *
    // 3 + 2 = 14.
    for (; trailingOnes < std::min<size_t>(total, 3) && std::abs(levels[trailingOnes]) == 1; ++trailingOnes) {
        signs = 2 * signs + (levels[trailingOnes] < 0);
    }
    Put(bits_, kCoeffToken[tokenTable][4 * total + trailingOnes]);
    if (total == 0) return 0;

    bits_.Write(signs, static_cast<int>(trailingOnes));
    PutLevels(std::span(levels).first(total), static_cast<int>(trailingOnes));
    PutRuns(block, std::span(positions).first(total));
    return static_cast<int>(total);
}

// 9.2.2.1, from the encoder's side.
void CavlcElements::PutLevels(std::span<const int> levels, int trailingOnes) {
    int suffixLength = levels.size() > 10 && trailingOnes < 3 ? 1 : 0;
    // With fewer than three trailing ones the next level cannot be 1 or -1, or it would have been
    // counted among them. The codes therefore start at magnitude 2 for this level alone: a 5 gets
    // code 6 instead of 8.
    int smallestMagnitude = trailingOnes < 3 ? 2 : 1;
    for (const int level : levels.subspan(trailingOnes)) {
        const int magnitude = std::abs(level);
        PutLevelCode(2 * (magnitude - smallestMagnitude) + (level < 0), suffixLength);
        smallestMagnitude = 1;
        suffixLength = std::max(suffixLength, 1);
        // The threshold uses the length just raised to at least 1, so a first level above 3 takes
        // the length from 0 straight to 2.
        if (magnitude > 3 << (suffixLength - 1) && suffixLength < 6) ++suffixLength;
    }
}

void CavlcElements::PutLevelCode(int levelCode, int suffixLength) {
    const auto put = [this](int prefix, int suffix, int suffixSize) {
        bits_.Write(1, prefix + 1);
        bits_.Write(suffix, suffixSize);
    };
    const int firstEscaped = 15 << std::max(suffixLength, 1);
    if (levelCode >= firstEscaped) {
        // Prefix 15 has a suffix of 12 bits; each further prefix doubles the range.
        const int excess = levelCode - firstEscaped + 4096;
        // The leading one of `excess` is implied by the prefix and is not written. An excess of
        // 4096 gives 12 suffix bits and prefix 15, and 8192 gives 13 and prefix 16.
        const int suffixSize = static_cast<int>(std::bit_width(static_cast<unsigned>(excess))) - 1;
        put(suffixSize + 3, excess, suffixSize);
    } else if (suffixLength == 0 && levelCode >= 14) {
        // Without a suffix length, codes 14 to 29 share prefix 14 and differ in four extra bits.
        put(14, levelCode - 14, 4);
    } else {
        put(levelCode >> suffixLength, levelCode, suffixLength);
    }
}

// total_zeros and run_before; `positions` are those of the levels, from the last to the first.
void CavlcElements::PutRuns(const ResidualBlock& block, std::span<const int> positions) {
    const int total = static_cast<int>(positions.size());
    // A full block has no room for zeros, so total_zeros is left out.
    if (total == block.size) return;
    int zerosLeft = positions[0] + 1 - total;
    if (block.category != BlockCategory::ChromaDc) {
        Put(bits_, kTotalZeros[total - 1][zerosLeft]);
    } else {
        Put(bits_, block.size == 4 ? kTotalZerosChromaDc420[total - 1][zerosLeft]
                                   : kTotalZerosChromaDc422[total - 1][zerosLeft]);
    }
    // The run before the first level in scan order is never written, as it must be whatever zeros
    // are left. For positions 3, 1, 0 there is one zero, and the first run uses it up.
    for (int i = 1; i < total && zerosLeft > 0; ++i) {
        const int run = positions[i - 1] - positions[i] - 1;
        Put(bits_, kRunBefore[std::min(zerosLeft, 7) - 1][run]);
        zerosLeft -= run;
    }
}

}  // namespace qre::h264::enc
