/*
 * Answers layout lookups from a constant table, whose rows are built at compile time by one helper
 * for planar formats and one for packed formats.
 */
#include "primitives/pixel_format.h"

namespace primitives {
namespace {

// The first and fourth planes stay at full size, and the divisors apply to the two between them;
// `planeCount` says how many of the four count.
constexpr PixelLayout Planar(int planeCount, int widthDivisor = 1, int heightDivisor = 1) {
    const PlaneLayout chroma{widthDivisor, heightDivisor};
    return {planeCount, {PlaneLayout{}, chroma, chroma, PlaneLayout{}}};
}

// YUY2 is `Packed(2, 4)`: an element of four samples covers two pixels, so a width of 5 takes 3
// elements.
constexpr PixelLayout Packed(int pixels, int components, int bitDepth = 8) {
    return {1, {PlaneLayout{pixels, 1, components}}, bitDepth};
}

struct Row {
    PixelFormat format;
    PixelLayout layout;
};

using enum PixelFormat;

constexpr Row kLayouts[] = {
    {YV12, Planar(3, 2, 2)},
    {NV12, {2, {PlaneLayout{}, PlaneLayout{2, 2, 2}}}},
    {YUY2, Packed(2, 4)},
    {UYVY, Packed(2, 4)},
    {YUV411, Planar(3, 4, 1)},
    {YUV420, Planar(3, 2, 2)},
    {YUV422, Planar(3, 2, 1)},
    {YUV444, Planar(3)},
    {YUV420_RANGEMAP, Planar(3, 2, 2)},
    {Y411, Packed(4, 6)},
    {Y41P, Packed(8, 12)},
    {BGR32, Packed(1, 4)},
    {BGR24, Packed(1, 3)},
    {BGR565, Packed(1, 1, 16)},
    {BGR555, Packed(1, 1, 16)},
    {BGR444, Packed(1, 1, 16)},
    {GRAY, Planar(1)},
    {YUV420A, Planar(4, 2, 2)},
    {YUV422A, Planar(4, 2, 1)},
    {YUV444A, Planar(4)},
    {YVU9, Planar(3, 4, 4)},
    {GRAYA, Planar(2)},
    {OPAQUE256, {}},
    {OPAQUE16, {}},
    {BGRA32, Packed(1, 4)},
};

}  // namespace

// The result points into the static table, so it stays valid; the opaque formats yield a layout
// with no planes, not null.
const PixelLayout* FindPixelLayout(PixelFormat format) {
    for (const Row& row : kLayouts) {
        if (row.format == format) return &row.layout;
    }
    return nullptr;
}

}  // namespace primitives
