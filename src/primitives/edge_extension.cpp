/*
 * Repeats a plane's border samples outwards, either into a separate block while copying or into
 * the margins around the plane itself.
 */
#include "primitives/edge_extension.h"

#include <algorithm>

namespace primitives {

template <class Sample>
void CopyWithEdgeExtension(SampleArea<const Sample> plane, int x, int y, SampleArea<Sample> block) {
    // Splits each row into left padding, plane samples and right padding. At x = -3, a block 8
    // wide in a plane 100 wide gets 3, 5 and 0.
    const int before = std::clamp(-x, 0, block.width);
    const int after = std::clamp(x + block.width - plane.width, 0, block.width);
    const int inside = block.width - before - after;
    // Keeps the copy's start within the row even when the block lies wholly outside and `inside`
    // is 0.
    const int firstColumn = std::clamp(x, 0, plane.width - 1);
    for (int row = 0; row < block.height; ++row) {
        const Sample* source = plane.origin + std::clamp(y + row, 0, plane.height - 1) * plane.stride;
        Sample* target = block.origin + row * block.stride;
        target = std::fill_n(target, before, source[0]);
        target = std::copy_n(source + firstColumn, inside, target);
        std::fill_n(target, after, source[plane.width - 1]);
    }
}

// The plane's buffer must already have room for `marginX` samples on both sides and `marginY` rows
// above and below.
template <class Sample>
void ExtendEdges(SampleArea<Sample> plane, int marginX, int marginY) {
    for (int y = 0; y < plane.height; ++y) {
        Sample* row = plane.origin + y * plane.stride;
        std::fill_n(row - marginX, marginX, row[0]);
        std::fill_n(row + plane.width, marginX, row[plane.width - 1]);
    }
    Sample* first = plane.origin - marginX;
    Sample* last = first + (plane.height - 1) * plane.stride;
    // These rows include the side margins filled above, so the corners take the plane's corner
    // samples; the side loop must run first.
    for (int y = 1; y <= marginY; ++y) {
        std::copy_n(first, plane.width + 2 * marginX, first - y * plane.stride);
        std::copy_n(last, plane.width + 2 * marginX, last + y * plane.stride);
    }
}

template void CopyWithEdgeExtension(SampleArea<const uint8_t>, int, int, SampleArea<uint8_t>);
template void CopyWithEdgeExtension(SampleArea<const uint16_t>, int, int, SampleArea<uint16_t>);
template void ExtendEdges(SampleArea<uint8_t>, int, int);
template void ExtendEdges(SampleArea<uint16_t>, int, int);

}  // namespace primitives
