// The syntax elements of a macroblock in CABAC: their binarisations (H.264 9.3.2) and contexts (9.3.3.1).
#pragma once

#include "core/h264enc/syntax/cabac_engine.h"
#include "core/h264enc/syntax/levels.h"
#include "core/h264enc/syntax/slice_syntax.h"

namespace qre::h264::enc {

/// `Sink` is `H264EncBitstream` or `H264EncBitCounter`. The values not passed come from the current macroblock's
/// record.
template <class Sink>
class CabacElements {
public:
    static constexpr bool kIsCabac = true;

    CabacElements(Sink& sink, const SliceSyntax& slice, const H264EncCurrentMB& current)
        : sink_(sink), slice_(slice), current_(current), macroblock_(*current.info) {}

    void PutSkip(bool skipped, int skipRun);
    void PutMBFieldFlag();
    void PutMBType(int mbType);
    void PutSubMBType(int subMbType);
    void PutTransformSize8x8Flag();
    /// `remainder` is rem_intra_pred_mode, or -1 for the most probable mode.
    void PutIntraPredMode(int remainder);
    void PutChromaPredMode();
    void PutRefIdx(int list, Partition partition, int referenceCount);
    void PutMVD(int list, Partition partition, H264EncMV difference);
    void PutCBP(bool withChroma);
    void PutQPDelta(int delta, int previousDelta);
    /// `index` is the block's bit in the record's `codedDc`, `codedLuma` or `codedChroma`.
    void PutResidualBlock(const ResidualBlock& block, int index);
    /// The four 4x4 blocks of a quadrant of luma, of the category `LumaAc` or `Luma4x4`, in their order.
    void PutLumaQuadrant(BlockCategory category, const std::array<LevelBlock<16>, 16>& blocks, int quadrant);
    /// Both planes' DC blocks of `blockCount` levels, then, `withAc`, their `blockCount` AC blocks each.
    void PutChromaResidual(const ChromaLevels& chroma, int blockCount, bool withAc);

private:
    template <class Condition>
    int CountNeighbours(Condition holds) const;
    void PutIntraMBType(int firstContext, const std::array<int, 5>& contexts);
    void PutBMBType(int mbType);
    void PutBins(int context, unsigned bins, int count);
    void PutMVDComponent(typename Sink::Registers& sink, int firstContext, int neighbourSum, int value);
    int CodedBlockFlagIncrement(BlockCategory category, int index) const;
    void PutSignificanceMap(typename Sink::Registers& sink, const ResidualBlock& block) const;
    void PutLevels(typename Sink::Registers& sink, const ResidualBlock& block) const;
    void PutResidualBlock(typename Sink::Registers& sink, const ResidualBlock& block, int index) const;
    template <BlockCategory kCategory>
    void PutLumaQuadrantOf(const std::array<LevelBlock<16>, 16>& blocks, int quadrant);

    Sink& sink_;
    const SliceSyntax& slice_;
    const H264EncCurrentMB& current_;
    H264EncMBInfo& macroblock_;
};

}  // namespace qre::h264::enc
