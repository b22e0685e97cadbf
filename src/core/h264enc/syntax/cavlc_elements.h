// The syntax elements of a macroblock in Exp-Golomb codes (H.264 9.1) and CAVLC (9.2).
#pragma once

#include "bitstream/bit_writer.h"
#include "core/h264enc/syntax/levels.h"
#include "core/h264enc/syntax/slice_syntax.h"

namespace qre::h264::enc {

/// The largest magnitude that every level can have with a level_prefix of at most 15, the limit below the High
/// profiles.
inline constexpr int kMaxShortPrefixLevel = 2063;

/// The counterpart of `CabacElements`. With a writer that has no buffer it counts bits.
class CavlcElements {
public:
    static constexpr bool kIsCabac = false;

    CavlcElements(BitWriter& bits, const SliceSyntax& slice, const H264EncCurrentMB& current)
        : bits_(bits), slice_(slice), current_(current), macroblock_(*current.info) {}

    void PutSkip(bool skipped, int skipRun) {
        if (!skipped) bits_.WriteUe(skipRun);
    }
    void PutMBFieldFlag() { bits_.WriteFlag(macroblock_.field); }
    void PutMBType(int mbType) { bits_.WriteUe(mbType); }
    void PutSubMBType(int subMbType) { bits_.WriteUe(subMbType); }
    void PutTransformSize8x8Flag() { bits_.WriteFlag(macroblock_.transform8x8); }
    void PutIntraPredMode(int remainder) { bits_.Write(remainder, remainder < 0 ? 1 : 4); }
    void PutChromaPredMode() { bits_.WriteUe(macroblock_.chromaMode); }
    void PutRefIdx(int list, Partition partition, int referenceCount);
    void PutMVD(int, Partition, H264EncMV difference) {
        bits_.WriteSe(difference.x);
        bits_.WriteSe(difference.y);
    }
    void PutCBP(bool withChroma);
    void PutQPDelta(int delta, int) { bits_.WriteSe(delta); }
    void PutResidualBlock(const ResidualBlock& block, int index);

private:
    int CoeffTokenTableOf(BlockCategory category, int index) const;
    void Put8x8Block(const ResidualBlock& block, int firstBlock);
    int PutCoefficients(const ResidualBlock& block, int tokenTable);
    void PutLevels(std::span<const int> levels, int trailingOnes);
    void PutLevelCode(int levelCode, int suffixLength);
    void PutRuns(const ResidualBlock& block, std::span<const int> positions);

    BitWriter& bits_;
    const SliceSyntax& slice_;
    const H264EncCurrentMB& current_;
    H264EncMBInfo& macroblock_;
};

}  // namespace qre::h264::enc
