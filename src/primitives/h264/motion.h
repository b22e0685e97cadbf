// The motion of one H.264 macroblock, in the form in which the deblocking kernels compare it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace primitives::h264 {

/// In quarters of a luma sample.
struct alignas(4) MotionVector {
    int16_t x = 0;
    int16_t y = 0;

    bool operator==(MotionVector other) const {
        return std::bit_cast<uint32_t>(*this) == std::bit_cast<uint32_t>(other);
    }
};

/// For both lists. Where a list is not used, its vectors are zero and its indices and pictures -1.
struct alignas(16) MacroblockMotion {
    std::array<std::array<MotionVector, 16>, 2> vectors{};  ///< Of the 4x4 blocks, in raster order.
    /// Of the 8x8 quadrants: equal exactly where the same frame or field is meant, whatever the slice, list and index.
    std::array<std::array<int8_t, 4>, 2> pictures{{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};
    std::array<std::array<int8_t, 4>, 2> refIdx{{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};
};

/// The quadrant of the 4x4 block in column `x` and row `y`.
constexpr int QuadrantAt(int x, int y) {
    return (y & 2) + (x >> 1);
}

}  // namespace primitives::h264
