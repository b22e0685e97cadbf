// Which block edges the in-loop deblocking filter works on, and in which order (SMPTE 421M 8.6 and 10.10).
#pragma once

#include "core/syntax/vc1/picture_header.h"
#include "core/syntax/vc1/planes.h"
#include "primitives/vc1/edge_filters.h"

namespace qre::vc1 {

/// Filters the rows from `firstRow` up to `endRow` of a frame or a field. Nothing crosses their outline.
class LoopFilter {
public:
    /// Borrows `picture` and `grid`. For a field, `planes` are that field's.
    LoopFilter(Profile profile, const PictureHeader& picture, const MacroblockGrid& grid, const Planes& planes,
               int firstRow, int endRow);

    /// Takes the rows in order, each once the row below it is reconstructed. Returns the first row that is not final.
    int FilterRow(int row);

private:
    enum Orientation { kHorizontal, kVertical };

    struct BlockOf {
        const Macroblock& macroblock;
        int block;
    };

    template <Orientation kOrientation>
    void FilterEdges(int row);
    template <Orientation kOrientation>
    void FilterPair(const Macroblock& own, const Macroblock* next, int firstBlock, int secondBlock, const Planes& at);
    template <Orientation kOrientation>
    unsigned EdgeSegments(BlockOf before, BlockOf after) const;
    template <Orientation kOrientation>
    static unsigned InnerSegments(BlockOf block);
    template <Orientation kOrientation>
    void Filter(primitives::vc1::BlockPair<uint8_t> blocks, int distance, unsigned segments) const;

    void FilterFrameHorizontalEdges(int row);
    void FilterFrameVerticalEdges(int row);

    const primitives::vc1::EdgeFilterKernels& kernels_ = primitives::vc1::EdgeFilters();
    Profile profile_;
    const PictureHeader& picture_;
    const MacroblockGrid& grid_;
    Planes planes_;
    int firstRow_;
    int endRow_;
};

}  // namespace qre::vc1
