// H.264 8.5.9: the factors by which coefficient levels are scaled.
#pragma once

#include "core/syntax/h264/scaling_lists.h"
#include "core/syntax/h264/tables.h"

namespace qre::h264 {

/// LevelScale4x4 and LevelScale8x8 by scaling list, qP % 6 and raster position.
struct LevelScale {
    template <size_t kSize>
    using Table = std::array<std::array<uint16_t, kSize>, 6>;

    std::array<Table<16>, 6> block4x4;
    std::array<Table<64>, 2> block8x8;

    explicit LevelScale(const ScalingLists& lists) {
        // One table is written per list, at the same index and without a bounds check, so these
        // arrays need at least as many entries as `lists` has.
        std::ranges::transform(lists.block4x4, block4x4.begin(),
                               [](auto& list) { return Weigh(kNormAdjust4x4, list); });
        std::ranges::transform(lists.block8x8, block8x8.begin(),
                               [](auto& list) { return Weigh(kNormAdjust8x8, list); });
    }

private:
    template <size_t kSize>
    static Table<kSize> Weigh(const std::array<std::array<uint8_t, kSize>, 6>& normAdjust,
                              const std::array<uint8_t, kSize>& weights) {
        Table<kSize> table;
        for (size_t m = 0; m < table.size(); ++m) {
            // One index walks both inputs, so they must share the raster order. The product is
            // formed as an int and fits uint16_t, as 255 * 255 = 65025; a norm of 10 with a weight
            // of 16 gives 160.
            for (size_t i = 0; i < kSize; ++i) table[m][i] = normAdjust[m][i] * weights[i];
        }
        return table;
    }
};

}  // namespace qre::h264
