/*
 * Lays out the three planes of a picture in one allocation, each with a border on all sides, and
 * copies macroblocks between pictures or buffers.
 */
#include "core/mpeg4/common/picture.h"

#include <algorithm>
#include <cstring>

namespace qre::mpeg4 {
namespace {

// Chroma has half the resolution, so both borders cover the same distance in the scene.
constexpr int BorderOf(int plane) {
    return plane == 0 ? 32 : 16;
}

template <int kSize>
void CopyBlock(Samples source, Samples target) {
    for (int y = 0; y < kSize; ++y) std::memcpy(target.At(0, y).origin, source.At(0, y).origin, kSize);
}

}  // namespace

Picture::Picture(int mbWidth, int mbHeight, uint8_t luma) : mbWidth_(mbWidth), mbHeight_(mbHeight) {
    std::array<ptrdiff_t, 4> starts{};
    for (int index = 0; index < 3; ++index) {
        const int size = index == 0 ? 16 : 8;
        const int border = BorderOf(index);
        // Origins point past the border: at 2 macroblocks across, the luma stride is 96 and the
        // origin is 32 * 96 + 32 = 3104.
        strides_[index] = size * mbWidth + 2 * border;
        origins_[index] = starts[index] + border * strides_[index] + border;
        starts[index + 1] = starts[index] + strides_[index] * (size * mbHeight + 2 * border);
    }
    samples_.resize(starts[3], luma);
    // Chroma is 128, which is neutral, whatever the luma value.
    std::fill(samples_.begin() + starts[1], samples_.end(), 128);
}

void Picture::Pad() {
    // The edges are read from the macroblocks as they stand, so a later change to the picture
    // leaves the border out of date.
    for (int index = 0; index < 3; ++index) primitives::ExtendEdges(GetPlane(index), BorderOf(index), BorderOf(index));
}

void CopyMacroblock(const MacroblockSamples& source, const MacroblockSamples& target) {
    CopyBlock<16>(source.planes[0], target.planes[0]);
    CopyBlock<8>(source.planes[1], target.planes[1]);
    CopyBlock<8>(source.planes[2], target.planes[2]);
}

}  // namespace qre::mpeg4
