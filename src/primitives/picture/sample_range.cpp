#include "primitives/picture/sample_range.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace primitives::picture {
namespace {

using enum PixelFormat;
using Table = std::array<uint8_t, 256>;

// ITU-R BT.601: 219 luma steps above 16, and 224 chroma steps centred on 128, cover what full range spreads over 255.
constexpr Table MakeTable(int low, int steps) {
    Table table{};
    for (int value = 0; value < 256; ++value) table[value] = static_cast<uint8_t>(low + (value * steps + 127) / 255);
    return table;
}

constexpr Table kLuma = MakeTable(16, 219);
constexpr Table kChroma = MakeTable(16, 224);
static_assert(kLuma[0] == 16 && kLuma[255] == 235 && kChroma[0] == 16 && kChroma[128] == 128 && kChroma[255] == 240);

// The table of each sample of a plane's element, in the order in which they lie.
struct Element {
    int planes = 0;  ///< Planes mapped: the first is luma or packed, the others chroma; alpha comes after them.
    std::array<const Table*, 4> packed{};  ///< For a packed format, the table of each sample of a four-byte group.
};

Element ElementOf(PixelFormat format) {
    switch (format) {
        case YUV420:
        case YV12:
        case YUV422:
        case YUV444:
        case YUV411:
        case YVU9:
        case YUV420A:
        case YUV422A:
        case YUV444A: return {.planes = 3};
        case NV12: return {.planes = 2};
        case GRAY:
        case GRAYA: return {.planes = 1};
        case YUY2: return {.planes = 1, .packed = {&kLuma, &kChroma, &kLuma, &kChroma}};
        case UYVY: return {.planes = 1, .packed = {&kChroma, &kLuma, &kChroma, &kLuma}};
        default: return {};
    }
}

void MapPlane(const PlaneView& plane, const Table& table, size_t firstSample, size_t step) {
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.Row(y);
        for (size_t x = firstSample; x < plane.RowBytes(); x += step) row[x] = table[row[x]];
    }
}

}  // namespace

bool NarrowsRange(PixelFormat format) {
    return ElementOf(format).planes > 0;
}

bool NarrowToStudioRange(const PictureView& picture) {
    const Element element = ElementOf(picture.format);
    if (element.planes == 0 || picture.planeCount < element.planes) return false;
    if (element.packed[0]) {
        for (size_t i = 0; i < element.packed.size(); ++i) MapPlane(picture.planes[0], *element.packed[i], i, 4);
        return true;
    }
    MapPlane(picture.planes[0], kLuma, 0, 1);
    for (int i = 1; i < element.planes; ++i) MapPlane(picture.planes[i], kChroma, 0, 1);
    return true;
}

}  // namespace primitives::picture
