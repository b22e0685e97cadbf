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

// The other way, from the sample that stands at `centre` in studio range and at `fullCentre` in full range, rounded to
// the nearest and held to 8 bits.
constexpr Table MakeWideningTable(int centre, int steps, int fullCentre) {
    Table table{};
    for (int value = 0; value < 256; ++value) {
        const int distance = (value - centre) * 255;
        const int widened = fullCentre + (distance + (distance < 0 ? -steps / 2 : steps / 2)) / steps;
        table[value] = static_cast<uint8_t>(widened < 0 ? 0 : widened > 255 ? 255 : widened);
    }
    return table;
}

constexpr Table kLuma = MakeTable(16, 219);
constexpr Table kChroma = MakeTable(16, 224);
static_assert(kLuma[0] == 16 && kLuma[255] == 235 && kChroma[0] == 16 && kChroma[128] == 128 && kChroma[255] == 240);
constexpr Table kFullLuma = MakeWideningTable(16, 219, 0);
constexpr Table kFullChroma = MakeWideningTable(128, 224, 128);
static_assert(kFullLuma[16] == 0 && kFullLuma[235] == 255 && kFullChroma[16] == 0 && kFullChroma[128] == 128 &&
              kFullChroma[240] == 255);

enum class Sample { Luma, Chroma };

// The kind of each sample of a plane's element, in the order in which they lie.
struct Element {
    int planes = 0;  ///< Planes mapped: the first is luma or packed, the others chroma; alpha comes after them.
    std::array<Sample, 4> packed{};  ///< For a packed format, each sample of a four-byte group.
    bool isPacked = false;
};

struct Tables {
    const Table& luma;
    const Table& chroma;
    const Table& of(Sample sample) const { return sample == Sample::Luma ? luma : chroma; }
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
        case YUY2:
            return {
                .planes = 1, .packed = {Sample::Luma, Sample::Chroma, Sample::Luma, Sample::Chroma}, .isPacked = true};
        case UYVY:
            return {
                .planes = 1, .packed = {Sample::Chroma, Sample::Luma, Sample::Chroma, Sample::Luma}, .isPacked = true};
        default: return {};
    }
}

void MapPlane(const PlaneView& plane, const Table& table, size_t firstSample, size_t step) {
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.Row(y);
        for (size_t x = firstSample; x < plane.RowBytes(); x += step) row[x] = table[row[x]];
    }
}

bool MapRange(const PictureView& picture, const Tables& tables) {
    const Element element = ElementOf(picture.format);
    if (element.planes == 0 || picture.planeCount < element.planes) return false;
    if (element.isPacked) {
        for (size_t i = 0; i < element.packed.size(); ++i)
            MapPlane(picture.planes[0], tables.of(element.packed[i]), i, 4);
        return true;
    }
    MapPlane(picture.planes[0], tables.luma, 0, 1);
    for (int i = 1; i < element.planes; ++i) MapPlane(picture.planes[i], tables.chroma, 0, 1);
    return true;
}

}  // namespace

bool NarrowsRange(PixelFormat format) {
    return ElementOf(format).planes > 0;
}

bool NarrowToStudioRange(const PictureView& picture) {
    return MapRange(picture, {kLuma, kChroma});
}

bool WidenToFullRange(const PictureView& picture) {
    return MapRange(picture, {kFullLuma, kFullChroma});
}

}  // namespace primitives::picture
