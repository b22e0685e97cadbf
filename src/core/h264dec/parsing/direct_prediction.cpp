/*
 * Derives motion for blocks that send none, in one of two ways that the slice header selects. The
 * spatial way takes one prediction from the neighbouring macroblocks and zeroes some vectors where
 * the colocated block stands still. The temporal way scales the colocated block's own vector. Both
 * find that block through `Colocated`, in the first picture of list 1, and write through `Store`.
 * `DeriveQuadrants` walks the blocks and also sets the partitions.
 */
#include "core/h264dec/parsing/direct_prediction.h"

#include "core/h264dec/parsing/motion_prediction.h"

namespace qre::h264 {
namespace {

struct ColocatedBlock {
    MotionVector vector;
    int refIdx;  // Negative in an intra macroblock.
    int picture;
};

// 8.4.1.2.1.
class Colocated {
public:
    // Named from the colocated macroblock to the current one: `FrameToField` is a frame macroblock
    // seen from a field macroblock.
    enum class Scale { OneToOne, FrameToField, FieldToFrame };

    explicit Colocated(const MacroblockSite& site) : lowerOfPair_(site.frameRow & 1) {
        const Reference& reference = (*site.references)[1].front();
        const FrameStructure structure = reference.picture->Structure();
        const MotionField& motion = reference.picture->Motion();
        const int width = reference.picture->Format().widthInMbs;
        // The index of the upper macroblock of the pair. At width 10, row 5 and x = 3 this is 4 *
        // 10 + 3 = 43, and the lower one is at 53.
        const int pair = (site.frameRow & ~1) * width + site.x;
        const bool isField =
            structure == FrameStructure::Mbaff ? motion.isField[pair] != 0 : structure == FrameStructure::FieldPair;
        const auto ofPair = [&](int lower) { return &motion.macroblocks[pair + lower * width]; };
        if (isField == site.record->field) {
            // In a pair of fields the parity of the referenced field picks the macroblock;
            // otherwise it is the one at the current position.
            halves_.fill(ofPair(structure == FrameStructure::FieldPair ? ParityOf(reference.fields) : lowerOfPair_));
        } else if (isField) {
            scale_ = Scale::FieldToFrame;
            halves_.fill(ofPair(site.record->slice->colocatedParity));
        } else {
            scale_ = Scale::FrameToField;
            // A field macroblock spans the height of the whole pair, so its upper half looks into
            // the upper macroblock and its lower half into the lower one.
            halves_ = {ofPair(0), ofPair(1)};
        }
    }

    Scale VerticalScale() const { return scale_; }

    ColocatedBlock At(int x, int y) const {
        // Must come before y is rescaled, since the half is chosen by the row in the current
        // macroblock.
        const MacroblockMotion& motion = *halves_[y / 2];
        // Rows 0 to 3 become 0, 2, 0, 2 within the chosen half.
        if (scale_ == Scale::FrameToField) y = 2 * y % 4;
        // Each frame macroblock covers half of the field macroblock: the lower one maps its rows 0
        // to 3 to 2, 2, 3, 3.
        if (scale_ == Scale::FieldToFrame) y = 2 * lowerOfPair_ + y / 2;
        const int quadrant = QuadrantAt(x, y);
        // List 0 has priority. In an intra macroblock both indices are negative, so the result
        // stays negative.
        const int list = motion.refIdx[0][quadrant] < 0 ? 1 : 0;
        return {motion.vectors[list][4 * y + x], motion.refIdx[list][quadrant], motion.pictures[list][quadrant]};
    }

private:
    int lowerOfPair_;
    Scale scale_ = Scale::OneToOne;
    std::array<const MacroblockMotion*, 2> halves_;
};

struct BlockMotion {
    std::array<MotionVector, 2> vectors{};
    std::array<int, 2> refIdx{};
};

template <int kSize>
void Store(const MacroblockSite& site, int x, int y, const BlockMotion& block) {
    for (int list = 0; list < 2; ++list) {
        // An unused list is not written, which is why the motion has to be that of an intra
        // macroblock beforehand.
        if (block.refIdx[list] < 0) continue;
        // References are kept per quadrant, so even a single 4x4 block sets that of its whole
        // quadrant.
        constexpr int kSpan = std::max(kSize, 2);
        SetReference<kSpan, kSpan>(*site.motion, *site.references, list, x & 2, y & 2, block.refIdx[list]);
        FillBlocks<kSize, kSize>(site.motion->vectors[list], x, y, block.vectors[list]);
    }
}

// Compares only the first block of each quadrant, which suffices only while every quadrant has
// uniform motion, as after `Store<2>`.
bool QuadrantsMoveAlike(const MacroblockMotion& motion, int first, int second) {
    constexpr int kFirstBlock[] = {0, 2, 8, 10};
    const auto alike = [&](int list) {
        return motion.refIdx[list][first] == motion.refIdx[list][second] &&
               motion.vectors[list][kFirstBlock[first]] == motion.vectors[list][kFirstBlock[second]];
    };
    return alike(0) && alike(1);
}

Partition LargestPartition(const MacroblockMotion& motion) {
    const bool rows = QuadrantsMoveAlike(motion, 0, 1) && QuadrantsMoveAlike(motion, 2, 3);
    const bool columns = QuadrantsMoveAlike(motion, 0, 2) && QuadrantsMoveAlike(motion, 1, 3);
    if (rows) return columns ? Partition::Whole : Partition::UpperAndLower;
    return columns ? Partition::LeftAndRight : Partition::Quarters;
}

// Stores `derive(x, y)` of each block of `quadrants` or, with direct_8x8_inference_flag, of their outer corners.
template <class Derive>
void DeriveQuadrants(const MacroblockSite& site, unsigned quadrants, Derive derive) {
    const bool byCorners = site.record->slice->sps->direct_8x8_inference_flag;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if ((quadrants >> quadrant & 1) == 0) continue;
        const int x = 2 * (quadrant % 2);
        const int y = quadrant & 2;
        if (byCorners) {
            // x + x / 2 maps 0 to 0 and 2 to 3, so quadrant 3 takes the motion of block (3, 3) for
            // all its four blocks.
            Store<2>(site, x, y, derive(x + x / 2, y + y / 2));
            continue;
        }
        for (int i = 0; i < 4; ++i) Store<1>(site, x + i % 2, y + i / 2, derive(x + i % 2, y + i / 2));
        site.record->subPartitions[quadrant] = Partition::Quarters;
    }
    // Merging needs all four quadrants to be direct; otherwise the others have yet to be decoded.
    site.record->partition =
        byCorners && quadrants == kAllQuadrants ? LargestPartition(*site.motion) : Partition::Quarters;
}

// 8.4.1.2.2: the motion that the neighbours suggest.
BlockMotion PredictSpatially(const Neighbourhood& around) {
    BlockMotion predicted;
#pragma GCC unroll 2
    for (int list = 0; list < 2; ++list) {
        const MotionNeighbours neighbours = NeighboursOf(around, list, 0, 0, 4);
        // MinPositive: as unsigned numbers, the negative indices are the greatest.
        const unsigned least = std::min<unsigned>(neighbours.a.refIdx, neighbours.b.refIdx);
        predicted.refIdx[list] = static_cast<int>(std::min<unsigned>(least, neighbours.c.refIdx));
        if (predicted.refIdx[list] >= 0) predicted.vectors[list] = MedianPrediction(neighbours, predicted.refIdx[list]);
    }
    // If neither list has a usable neighbour, both get index 0 with zero vectors. If only one
    // lacks it, that list keeps its negative index and `Store` skips it.
    return predicted.refIdx[0] < 0 && predicted.refIdx[1] < 0 ? BlockMotion{} : predicted;
}

// colZeroFlag, for a short-term picture.
bool StandsStill(const ColocatedBlock& block) {
    // -1, 0 and 1 become 0, 1 and 2, while -2 wraps around to a huge number and fails.
    const auto nearZero = [](int component) { return static_cast<unsigned>(component + 1) <= 2; };
    return (int{block.refIdx == 0} & int{nearZero(block.vector.x)} & int{nearZero(block.vector.y)}) != 0;
}

void ComputeDirectSpatialMV(const MacroblockSite& site, unsigned quadrants) {
    const BlockMotion moving = PredictSpatially(site.around);
    BlockMotion still = moving;
    const bool shortTerm = !(*site.references)[1].front().longTerm;
    for (int list = 0; list < 2; ++list) {
        // Only a list with index 0 can lose its vector, and only if the first picture of list 1 is
        // a short-term one.
        if (shortTerm && still.refIdx[list] == 0) still.vectors[list] = {};
    }
    // Where standing still would change nothing, the colocated picture need not be consulted at
    // all.
    if (quadrants == kAllQuadrants && still.vectors == moving.vectors) return Store<4>(site, 0, 0, moving);

    const Colocated colocated(site);
    if (quadrants == kAllQuadrants && site.record->slice->sps->direct_8x8_inference_flag) {
        const auto stands = [&](int x, int y) { return int{StandsStill(colocated.At(x, y))}; };
        const int stillCorners = stands(0, 0) + stands(3, 0) + stands(0, 3) + stands(3, 3);
        // 0 or 4 still corners mean uniform motion, stored in one go. With 1 to 3 the quadrants
        // differ and are derived separately.
        if (stillCorners % 4 == 0) return Store<4>(site, 0, 0, stillCorners == 0 ? moving : still);
    }
    DeriveQuadrants(site, quadrants, [&](int x, int y) { return StandsStill(colocated.At(x, y)) ? still : moving; });
}

// 8.4.1.2.3.
void ComputeDirectTemporalMV(const MacroblockSite& site, unsigned quadrants) {
    const Colocated colocated(site);
    DeriveQuadrants(site, quadrants, [&](int x, int y) {
        auto [vector, refIdx, picture] = colocated.At(x, y);
        // An intra colocated block gives index 0 and zero vectors in both lists, not an unused
        // list.
        if (refIdx < 0) return BlockMotion{};
        int down = vector.y;
        if (colocated.VerticalScale() == Colocated::Scale::FieldToFrame) down *= 2;
        if (colocated.VerticalScale() == Colocated::Scale::FrameToField) {
            down /= 2;
            // The colocated block refers to a frame; the low bit turns that into the field of the
            // current row's parity.
            picture |= site.frameRow & 1;
        }
        const int refIdx0 = site.references->IndexInList0(picture);
        const int scale = site.references->DirectScale(refIdx0);
        // A scale of 256 keeps the vector. With 128, an x of 6 gives (768 + 128) >> 8 = 3 forward
        // and 3 - 6 = -3 backward.
        const MotionVector forward = {static_cast<int16_t>((scale * vector.x + 128) >> 8),
                                      static_cast<int16_t>((scale * down + 128) >> 8)};
        const MotionVector backward = {static_cast<int16_t>(forward.x - vector.x),
                                       static_cast<int16_t>(forward.y - down)};
        return BlockMotion{{forward, backward}, {refIdx0, 0}};
    });
}

}  // namespace

void ComputeDirectMotion(const MacroblockSite& site, unsigned quadrants) {
    // Overwrites the earlier mask, so one call has to name all direct quadrants of the macroblock.
    site.around.current->directQuadrants = static_cast<uint8_t>(quadrants);
    if (site.record->slice->header.direct_spatial_mv_pred_flag) return ComputeDirectSpatialMV(site, quadrants);
    ComputeDirectTemporalMV(site, quadrants);
}

}  // namespace qre::h264
