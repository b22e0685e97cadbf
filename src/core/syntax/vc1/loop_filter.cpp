#include "core/syntax/vc1/loop_filter.h"

namespace qre::vc1 {
namespace {

using primitives::vc1::BlockPair;
using primitives::vc1::kAllSegments;

// One block's edge has two segments: bit 0 is the left or upper one.
constexpr unsigned kBothSegments = 0b11;

// The segments along a horizontal line that have one of `quadrants` above or below them.
constexpr unsigned ColumnsOf(unsigned quadrants) {
    return ((quadrants & kLeftQuadrants) != 0 ? 1 : 0) | ((quadrants & kRightQuadrants) != 0 ? 2 : 0);
}

constexpr unsigned RowsOf(unsigned quadrants) {
    return ((quadrants & kTopQuadrants) != 0 ? 1 : 0) | ((quadrants & kBottomQuadrants) != 0 ? 2 : 0);
}

// Whether the block has an edge through its middle, in the direction in which `halves` has one.
bool IsSplit(const Macroblock& macroblock, int block, TransformType halves) {
    return macroblock.transforms[block] == halves || macroblock.transforms[block] == TransformType::k4x4;
}

// All segments of those of two blocks that are split.
unsigned SplitSegments(const Macroblock& macroblock, int firstBlock, int secondBlock, TransformType halves) {
    return (IsSplit(macroblock, firstBlock, halves) ? kBothSegments : 0) |
           (IsSplit(macroblock, secondBlock, halves) ? kBothSegments << 2 : 0);
}

BlockPair<uint8_t> PairOf(const Planes& at, int firstBlock, int secondBlock, bool byField = false) {
    const Planes::Block first = at.BlockOf(firstBlock, byField);
    return {first.samples, at.BlockOf(secondBlock, byField).samples, first.stride};
}

BlockPair<uint8_t> FieldOf(BlockPair<uint8_t> blocks, int field) {
    return {blocks.first + field * blocks.stride, blocks.second + field * blocks.stride, 2 * blocks.stride};
}

}  // namespace

LoopFilter::LoopFilter(Profile profile, const PictureHeader& picture, const MacroblockGrid& grid, const Planes& planes,
                       int firstRow, int endRow)
    : profile_(profile), picture_(picture), grid_(grid), planes_(planes), firstRow_(firstRow), endRow_(endRow) {}

// Filters the edges that lie `distance` samples below or to the right of two blocks' corners.
template <LoopFilter::Orientation kOrientation>
inline void LoopFilter::Filter(BlockPair<uint8_t> blocks, int distance, unsigned segments) const {
    if (segments == 0) return;
    const int strength = picture_.quantizer.quant;
    if constexpr (kOrientation == kHorizontal) {
        const ptrdiff_t offset = distance * blocks.stride;
        kernels_.deblockHorizontal(blocks.first + offset, blocks.second + offset, blocks.stride, strength, segments);
    } else {
        kernels_.deblockVertical(blocks.first + distance, blocks.second + distance, blocks.stride, 4 * blocks.stride,
                                 strength, segments);
    }
}

// 8.6.4: the edge between two blocks of a P picture is left alone where they move together and have no residual.
template <LoopFilter::Orientation kOrientation>
inline unsigned LoopFilter::EdgeSegments(BlockOf before, BlockOf after) const {
    const auto vectorOf = [](BlockOf of) {
        return of.block < kLumaBlocks ? of.macroblock.vectors[kForward][of.block] : of.macroblock.chromaVector;
    };
    if (before.macroblock.IsIntra(before.block) || after.macroblock.IsIntra(after.block) ||
        vectorOf(before) != vectorOf(after) ||
        before.macroblock.IsOpposite(kForward, before.block) != after.macroblock.IsOpposite(kForward, after.block)) {
        return kBothSegments;
    }

    // 8.6.4.1: the exceptions of the main profile.
    bool widens4x4 = false;
    if (profile_ != Profile::Advanced) {
        const bool fourVectors = after.macroblock.motion == MotionType::FourVectors;
        if (profile_ == Profile::Main && !fourVectors && grid_.Row(0)->IsIntra(0)) return kBothSegments;
        widens4x4 = fourVectors || profile_ == Profile::Main;
        if (kOrientation == kVertical && after.block == 3) before.block = 1;
    }
    const auto quadrantsOf = [widens4x4](BlockOf of) -> unsigned {
        const bool whole = widens4x4 && of.macroblock.transforms[of.block] == TransformType::k4x4;
        return whole ? kAllQuadrants : of.macroblock.codedQuadrants[of.block];
    };
    if constexpr (kOrientation == kHorizontal) {
        return ColumnsOf((quadrantsOf(before) & kBottomQuadrants) | (quadrantsOf(after) & kTopQuadrants));
    } else {
        return RowsOf((quadrantsOf(before) & kRightQuadrants) | (quadrantsOf(after) & kLeftQuadrants));
    }
}

// The segments through a block's middle that border on a coded sub-block.
template <LoopFilter::Orientation kOrientation>
inline unsigned LoopFilter::InnerSegments(BlockOf of) {
    constexpr TransformType kHalves = kOrientation == kHorizontal ? TransformType::k8x4 : TransformType::k4x8;
    if (!IsSplit(of.macroblock, of.block, kHalves)) return 0;
    const unsigned quadrants = of.macroblock.codedQuadrants[of.block];
    return kOrientation == kHorizontal ? ColumnsOf(quadrants) : RowsOf(quadrants);
}

// Filters the lower or right edges of two blocks, which border on blocks of `next`, and then their middles.
template <LoopFilter::Orientation kOrientation>
[[gnu::always_inline]] inline void LoopFilter::FilterPair(const Macroblock& own, const Macroblock* next, int firstBlock,
                                                          int secondBlock, const Planes& at) {
    const BlockPair<uint8_t> blocks = PairOf(at, firstBlock, secondBlock);
    if (next != nullptr) {
        const int step = firstBlock >= kLumaBlocks ? 0 : (kOrientation == kHorizontal ? 2 : 1);
        unsigned segments = kAllSegments;
        if (picture_.type == PictureType::P) {
            segments = EdgeSegments<kOrientation>({own, firstBlock}, {*next, firstBlock ^ step}) |
                       EdgeSegments<kOrientation>({own, secondBlock}, {*next, secondBlock ^ step}) << 2;
        }
        Filter<kOrientation>(blocks, 8, segments);
    }
    if (own.codedBlocks == 0 || (picture_.type != PictureType::P && !picture_.IsField())) return;
    Filter<kOrientation>(
        blocks, 4,
        InnerSegments<kOrientation>({own, firstBlock}) | InnerSegments<kOrientation>({own, secondBlock}) << 2);
}

template <LoopFilter::Orientation kOrientation>
void LoopFilter::FilterEdges(int row) {
    const int columns = grid_.Columns();
    for (int column = 0; column < columns; ++column) {
        const Macroblock& own = grid_.Row(row)[column];
        const Planes at = planes_.At(column, row);
        const Macroblock* next = nullptr;
        if constexpr (kOrientation == kHorizontal) {
            if (row + 1 < endRow_) next = &own + columns;
            FilterPair<kOrientation>(own, &own, 0, 1, at);
            FilterPair<kOrientation>(own, next, 2, 3, at);
        } else {
            if (column + 1 < columns) next = &own + 1;
            FilterPair<kOrientation>(own, &own, 0, 2, at);
            FilterPair<kOrientation>(own, next, 1, 3, at);
        }
        FilterPair<kOrientation>(own, next, kCbBlock, kCrBlock, at);
    }
}

// 10.10: an interlaced frame is filtered within each field, on every transform edge, a block's middle before its end.
void LoopFilter::FilterFrameHorizontalEdges(int row) {
    const bool hasAbove = row > firstRow_;
    const bool hasBelow = row + 1 < endRow_;
    for (int column = 0; column < grid_.Columns(); ++column) {
        const Macroblock& own = grid_.Row(row)[column];
        const Planes at = planes_.At(column, row);
        for (int block = 0; block < kBlocks; block += 2) {
            const unsigned split = SplitSegments(own, block, block + 1, TransformType::k8x4);
            if (own.fieldTransform && block < kLumaBlocks) {
                const BlockPair<uint8_t> field = PairOf(at, block, block + 1, true);
                Filter<kHorizontal>(field, 4, split);
                if (hasBelow) Filter<kHorizontal>(field, 8, kAllSegments);
                continue;
            }
            // A block has four lines of each field, so the filter in its middle reaches into both its neighbours.
            if (block != 0 && !hasBelow) continue;
            for (const int parity : {0, 1}) {
                const BlockPair<uint8_t> field = FieldOf(PairOf(at, block, block + 1), parity);
                if (block == 2 || hasAbove) Filter<kHorizontal>(field, 2, split);
                Filter<kHorizontal>(field, 4, kAllSegments);
            }
        }
    }
}

void LoopFilter::FilterFrameVerticalEdges(int row) {
    for (int column = 0; column < grid_.Columns(); ++column) {
        const Macroblock& own = grid_.Row(row)[column];
        const Planes at = planes_.At(column, row);
        for (const auto& [first, second] : {std::pair{0, 2}, {1, 3}, {kCbBlock, kCrBlock}}) {
            const bool byField = own.fieldTransform && first < kLumaBlocks;
            const BlockPair<uint8_t> blocks = PairOf(at, first, second, byField);
            // A segment is four lines of one field.
            const ptrdiff_t stride = byField ? blocks.stride : 2 * blocks.stride;
            const ptrdiff_t segmentStep = byField ? 4 * blocks.stride : blocks.stride;
            const auto filter = [&](int x, unsigned segments) {
                kernels_.deblockVertical(blocks.first + x, blocks.second + x, stride, segmentStep,
                                         picture_.quantizer.quant, segments);
            };
            if (const unsigned split = SplitSegments(own, first, second, TransformType::k4x8)) filter(4, split);
            if (first == 0 || column + 1 < grid_.Columns()) filter(8, kAllSegments);
        }
    }
}

int LoopFilter::FilterRow(int row) {
    if (picture_.coding != FrameCoding::InterlacedFrame) {
        FilterEdges<kHorizontal>(row);
        FilterEdges<kVertical>(row);
        return row + 1;
    }
    // The horizontal edges of a row read the row above, whose vertical edges therefore wait for them.
    FilterFrameHorizontalEdges(row);
    if (row > firstRow_) FilterFrameVerticalEdges(row - 1);
    if (row + 1 < endRow_) return row;
    FilterFrameVerticalEdges(row);
    return row + 1;
}

}  // namespace qre::vc1
