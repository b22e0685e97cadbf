// Pictures of whole macroblocks, as the MPEG-4 Visual decoder and encoder hold them.
#pragma once

#include <array>
#include <vector>

#include "primitives/edge_extension.h"

namespace qre::mpeg4 {

inline constexpr int kBlockCount = 6;  ///< Four of luma in raster order, then Cb and Cr.

using Plane = primitives::SampleArea<uint8_t>;

constexpr int MacroblocksFor(uint32_t samples) {
    return static_cast<int>(samples + 15) / 16;
}

/// The top-left sample of a block, and the distance between its rows.
struct Samples {
    uint8_t* origin = nullptr;
    ptrdiff_t stride = 0;

    Samples At(int x, int y) const { return {origin + y * stride + x, stride}; }
    Samples Field(int parity) const { return {origin + parity * stride, 2 * stride}; }
};

/// One macroblock's luma, Cb and Cr.
struct MacroblockSamples {
    std::array<Samples, 3> planes;

    /// With `fieldDct`, blocks 0 and 1 are the top field and blocks 2 and 3 the bottom field.
    Samples Block(int block, bool fieldDct = false) const {
        if (block >= 4) return planes[block - 3];
        return fieldDct ? planes[0].Field(block / 2).At(block % 2 * 8, 0) : planes[0].At(block % 2 * 8, block / 2 * 8);
    }
};

/// Room for one macroblock outside any picture.
class MacroblockBuffer {
public:
    MacroblockSamples View() { return {{{{&samples_[0], 16}, {&samples_[256], 8}, {&samples_[320], 8}}}}; }

private:
    alignas(32) std::array<uint8_t, 384> samples_;
};

/// 4:2:0 planes with a border, black at first, or of one luma.
class Picture {
public:
    Picture() = default;
    Picture(int mbWidth, int mbHeight, uint8_t luma = 0);

    /// The area of the macroblocks; `index` is 0 for luma.
    Plane GetPlane(int index) const {
        const int size = index == 0 ? 16 : 8;
        return {const_cast<uint8_t*>(samples_.data()) + origins_[index], strides_[index], size * mbWidth_,
                size * mbHeight_};
    }

    MacroblockSamples Macroblock(int column, int row) const {
        const auto place = [&](int index, int size) {
            const Plane plane = GetPlane(index);
            return Samples{plane.origin, plane.stride}.At(size * column, size * row);
        };
        return {{place(0, 16), place(1, 8), place(2, 8)}};
    }

    /// Fills the border, which only a motion search reads.
    void Pad();

private:
    std::vector<uint8_t> samples_;
    std::array<ptrdiff_t, 3> origins_{};
    std::array<ptrdiff_t, 3> strides_{};
    int mbWidth_ = 0;
    int mbHeight_ = 0;
};

void CopyMacroblock(const MacroblockSamples& source, const MacroblockSamples& target);

}  // namespace qre::mpeg4
