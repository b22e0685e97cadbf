/*
 * Writes one macroblock as H.264 syntax elements in the order a decoder reads them, and leaves
 * their coding to the `Elements` member. PutMB puts the header first, then the luma and chroma
 * residual; the header part chooses the type and sends the prediction, the coded pattern and the
 * quantiser difference. Decisions come from the macroblock's record, which must be complete
 * beforehand. `SliceProgress` carries the quantiser, its last difference and the skip run from one
 * macroblock to the next, so macroblocks must be put in coding order with the same progress
 * object.
 */
#include "core/h264enc/syntax/macroblock_writer.h"

#include <utility>

#include "core/h264enc/motion/vector_prediction.h"
#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

constexpr int kPcmMbType = 25;
constexpr int kP8x8Ref0MbType = 4;
constexpr int kB8x8MbType = 22;

// Table 7-14: the 16x8 types by the directions (list 0, list 1, both) of their halves; the 8x16 types follow them.
constexpr std::array<std::array<int, 3>, 3> kB16x8MbTypes = {{{4, 8, 12}, {10, 6, 14}, {16, 18, 20}}};

}  // namespace

template <class Elements>
void MacroblockWriter<Elements>::PutMB(SliceProgress& progress, const LumaLevels& luma, const ChromaLevels& chroma) {
    PutMBHeader(progress, slice_.chromaFormat != 0);
    if (macroblock_.type == MacroblockType::Skip || macroblock_.type == MacroblockType::Pcm) return;
    PutMBLumaResidual(luma);
    PutMBChromaResidual(chroma);
}

template <class Elements>
void MacroblockWriter<Elements>::PutMBHeader(SliceProgress& progress, bool withChroma) {
    // Cleared up front, so that each early return below leaves 0 for the next macroblock. Only
    // PutQPDelta sets it again, and the old value goes there as context.
    const int previousDelta = std::exchange(progress.lastQpDelta, 0);
    const bool skipped = macroblock_.type == MacroblockType::Skip;
    if (slice_.type != SliceType::I) elements_.PutSkip(skipped, progress.skipRun);
    // Must be read before the run is updated, and PutSkip above likewise gets the run without this
    // macroblock.
    const bool followsSkipped = progress.skipRun > 0;
    progress.skipRun = skipped ? progress.skipRun + 1 : 0;
    if (skipped) return;

    // A pair shares one field flag. It goes with the top macroblock, or with the bottom one when
    // the top was skipped and could not carry it.
    if (slice_.mbaff && (current_.address % 2 == 0 || followsSkipped)) elements_.PutMBFieldFlag();
    elements_.PutMBType(MbTypeValue());
    if (macroblock_.type == MacroblockType::Pcm) return;
    if (macroblock_.IsIntra()) PutIntraPrediction(withChroma);
    if (macroblock_.type == MacroblockType::Inter) PutInterPrediction();

    // Intra16x16 has its coded pattern inside mb_type, so it sends no pattern here, and it sends
    // the quantiser difference even when no coefficient is coded.
    if (macroblock_.type != MacroblockType::Intra16x16) {
        elements_.PutCBP(withChroma);
        // Intra macroblocks are left out because PutIntraPrediction has already sent their flag,
        // ahead of the modes.
        if (slice_.transform8x8Mode && macroblock_.lumaPattern != 0 && !macroblock_.IsIntra() &&
            macroblock_.HasNoPartitionBelow8x8(slice_.direct8x8Inference)) {
            elements_.PutTransformSize8x8Flag();
        }
        // With nothing coded there is no difference to send, and `lastQp` stays at the last
        // quantiser a decoder knows of.
        if (macroblock_.lumaPattern == 0 && macroblock_.chromaPattern == 0) return;
    }
    PutQPDelta(progress, previousDelta);
}

// 7.4.5: the difference wraps round the range of quantisers.
template <class Elements>
void MacroblockWriter<Elements>::PutQPDelta(SliceProgress& progress, int previousDelta) {
    // If kMaxQp is 51 and the offset 0, the range is 52 and differences end up in -26 to 25. Going
    // from 2 to 50 gives 48, which is sent as -4.
    const int range = kMaxQp + 1 + slice_.qpBdOffset;
    int delta = macroblock_.qp - progress.lastQp;
    if (delta >= range / 2) delta -= range;
    if (delta < -range / 2) delta += range;
    elements_.PutQPDelta(delta, previousDelta);
    progress.lastQpDelta = delta;
    progress.lastQp = macroblock_.qp;
}

// 0 for list 0, 1 for list 1, 2 for both.
template <class Elements>
int MacroblockWriter<Elements>::Direction(Partition partition) const {
    // List 0 alone gives 1 + 0 - 1 = 0, list 1 alone 0 + 2 - 1 = 1, both 2. The partition must
    // have a reference in at least one list: -1 would be no valid table index.
    return (macroblock_.motion.Reference(0, partition) >= 0) + 2 * (macroblock_.motion.Reference(1, partition) >= 0) -
           1;
}

// Holds when CAVLC can use the P type that implies reference 0 for all four quadrants. MbTypeValue
// and PutRefIdxs both ask here, so the type and the omitted indices cannot disagree.
template <class Elements>
bool MacroblockWriter<Elements>::IsP8x8Ref0() const {
    return !Elements::kIsCabac && slice_.type == SliceType::P && macroblock_.split == Split::Quarters &&
           macroblock_.motion.refIdx[0] == std::array<int8_t, 4>{};
}

template <class Elements>
int MacroblockWriter<Elements>::MbTypeValue() const {
    const int firstIntra = FirstIntraMbType(slice_.type);
    switch (macroblock_.type) {
        case MacroblockType::IntraNxN: return firstIntra;
        case MacroblockType::Pcm: return firstIntra + kPcmMbType;
        case MacroblockType::Intra16x16:
            return firstIntra + 1 + macroblock_.intra16x16Mode + 4 * macroblock_.chromaPattern +
                   (macroblock_.lumaPattern != 0 ? 12 : 0);
        case MacroblockType::Inter: break;
        default: return 0;
    }
    const Split split = macroblock_.split;
    // The cast relies on Split being numbered like the P types: whole, 16x8, 8x16, quarters.
    // Renumbering it would change the stream.
    if (slice_.type == SliceType::P) return IsP8x8Ref0() ? kP8x8Ref0MbType : static_cast<int>(split);
    if (split == Split::None) return 1 + Direction(kWholeMacroblock);
    if (split == Split::Quarters) return kB8x8MbType;
    // Quadrants 0 and 3 lie in different halves for either split, so one lookup serves both. List
    // 0 followed by both lists gives 12 as 16x8 and 13 as 8x16.
    return kB16x8MbTypes[Direction(Quadrant(0))][Direction(Quadrant(3))] + (split == Split::LeftRight);
}

template <class Elements>
void MacroblockWriter<Elements>::PutIntraPrediction(bool withChroma) {
    if (macroblock_.type == MacroblockType::IntraNxN) {
        // Sent before the modes because it tells a decoder whether 4 or 16 of them follow.
        if (slice_.transform8x8Mode) elements_.PutTransformSize8x8Flag();
        for (int index = 0; index < 16; index += macroblock_.transform8x8 ? 4 : 1) {
            const int block = kBlockOrder[index];
            // With 3 as the most probable mode, mode 3 gives -1, mode 2 stays 2 and mode 5 becomes
            // 4, since the skipped value needs no code.
            elements_.PutIntraPredMode(
                IntraModeRemainder(macroblock_.intraModes[block], current_.PredictIntraMode(block)));
        }
    }
    if (withChroma) elements_.PutChromaPredMode();
}

template <class Elements>
void MacroblockWriter<Elements>::PutInterPrediction() {
    for (int quadrant = 0; macroblock_.split == Split::Quarters && quadrant < 4; ++quadrant) {
        if (slice_.type == SliceType::P) {
            elements_.PutSubMBType(static_cast<int>(macroblock_.subSplits[quadrant]));
        } else {
            // In B slices a quadrant is either direct (0) or a whole 8x8 block with type 1 to 3;
            // `subSplits` is not consulted.
            const bool isDirect = macroblock_.directQuadrants >> quadrant & 1;
            elements_.PutSubMBType(isDirect ? 0 : 1 + Direction(Quadrant(quadrant)));
        }
    }
    const int listCount = slice_.type == SliceType::B ? 2 : 1;
    // The indices of both lists precede the first vector difference, hence two loops.
    for (int list = 0; list < listCount; ++list) PutRefIdxs(list);
    for (int list = 0; list < listCount; ++list) PutMVDs(list);
}

template <class Elements>
void MacroblockWriter<Elements>::PutRefIdxs(int list) {
    // A field macroblock in an adaptive frame chooses among fields, two for each frame. One active
    // frame thus becomes two references, and the index must be sent after all.
    const int referenceCount = slice_.referenceCount[list] << macroblock_.field;
    if (referenceCount == 1 || IsP8x8Ref0()) return;
    for (int index = 0; index < PieceCount(macroblock_.split); ++index) {
        const Partition partition = PieceOf(kWholeMacroblock, macroblock_.split, index);
        if (macroblock_.SendsMotion(list, partition)) elements_.PutRefIdx(list, partition, referenceCount);
    }
}

template <class Elements>
void MacroblockWriter<Elements>::PutMVDs(int list) {
    // Partitions that send no vector in this list must read as zero when CABAC later derives
    // contexts from these differences.
    if (Elements::kIsCabac) macroblock_.vectorDifferences[list] = {};
    const PartitionedMotion& motion = macroblock_.motion;
    macroblock_.ForEachPartition([&](Partition partition) {
        if (!macroblock_.SendsMotion(list, partition)) return;
        const H264EncMV predictor =
            MotionNeighbours(current_, list, partition).GetMVPredictor(motion.Reference(list, partition));
        elements_.PutMVD(list, partition, motion.Vector(list, partition) - predictor);
    });
}

template <class Elements>
void MacroblockWriter<Elements>::PutMBLumaResidual(const LumaLevels& luma) {
    const bool is16x16 = macroblock_.type == MacroblockType::Intra16x16;
    // The DC block is put whatever the luma pattern says; if it is not coded, it goes out with no
    // significant levels. Bit 0 of `codedDc` is luma, bits 1 and 2 are the chroma planes.
    if (is16x16)
        elements_.PutResidualBlock(ResidualBlock::Of(BlockCategory::LumaDc, luma.dc, macroblock_.codedDc & 1), 0);

    const BlockCategory category = is16x16 ? BlockCategory::LumaAc : BlockCategory::Luma4x4;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if ((macroblock_.lumaPattern >> quadrant & 1) == 0) continue;
        if (macroblock_.transform8x8) {
            elements_.PutResidualBlock(ResidualBlock::Of(BlockCategory::Luma8x8, luma.blocks8x8[quadrant], true),
                                       kBlockOrder[4 * quadrant]);
            continue;
        }
        if constexpr (Elements::kIsCabac) {
            elements_.PutLumaQuadrant(category, luma.blocks, quadrant);
            continue;
        }
        // Inside a coded quadrant, CAVLC sends a coefficient count for every block, so empty ones
        // are put too, with a significance mask of 0.
        for (const int block : std::span(kBlockOrder).subspan(4 * quadrant, 4)) {
            elements_.PutResidualBlock(
                ResidualBlock::Of(category, luma.blocks[block], macroblock_.codedLuma >> block & 1), block);
        }
    }
}

template <class Elements>
void MacroblockWriter<Elements>::PutMBChromaResidual(const ChromaLevels& chroma) {
    // Blocks in one plane: 4 for 4:2:0 and 8 for 4:2:2. It is also the number of DC levels of that
    // plane.
    const int blockCount = 2 * slice_.ChromaBlockRows();
    if constexpr (Elements::kIsCabac) {
        if (macroblock_.chromaPattern > 0)
            elements_.PutChromaResidual(chroma, blockCount, macroblock_.chromaPattern > 1);
        return;
    }
    // Pattern 1 means DC only and 2 means DC and AC. Both planes' DC blocks come before any AC
    // block.
    for (int plane = 0; plane < 2 && macroblock_.chromaPattern > 0; ++plane) {
        const bool isCoded = macroblock_.codedDc >> (1 + plane) & 1;
        elements_.PutResidualBlock(ResidualBlock::Of(BlockCategory::ChromaDc, chroma.dc[plane], isCoded, blockCount),
                                   1 + plane);
    }
    for (int plane = 0; plane < 2 && macroblock_.chromaPattern > 1; ++plane) {
        for (int block = 8 * plane; block < 8 * plane + blockCount; ++block) {
            const bool isCoded = macroblock_.codedChroma >> block & 1;
            elements_.PutResidualBlock(ResidualBlock::Of(BlockCategory::ChromaAc, chroma.blocks[block], isCoded),
                                       block);
        }
    }
}

// The member templates are defined in this source file, so each coder in use needs its
// instantiation here, or linking fails.
template class MacroblockWriter<CavlcElements>;
template class MacroblockWriter<CabacElements<H264EncBitstream>>;
template class MacroblockWriter<CabacElements<H264EncBitCounter>>;

}  // namespace qre::h264::enc
