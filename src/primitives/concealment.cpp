/*
 * Fills a block column by column, weighting the known samples above and below by nearness.
 */
#include "primitives/concealment.h"

namespace primitives {

void FillBetweenRows(SampleArea<uint8_t> block, const uint8_t* above, int aboveGap, const uint8_t* below,
                     int belowGap) {
    constexpr int kGrey = 128;
    for (int y = 0; y < block.height; ++y) {
        uint8_t* const row = block.origin + y * block.stride;
        for (int x = 0; x < block.width; ++x) {
            int value = kGrey;
            if (above != nullptr && below != nullptr) {
                const int fromAbove = aboveGap + y + 1;
                const int fromBelow = belowGap + block.height - y;
                // Each sample is weighted by the distance to the other one, rounding to nearest.
                // With both gaps 0 and height 4, row 0 of 100 above and 200 below gives (400 + 200
                // + 2) / 5 = 120.
                value = (above[x] * fromBelow + below[x] * fromAbove + (fromAbove + fromBelow) / 2) /
                        (fromAbove + fromBelow);
            } else if (above != nullptr || below != nullptr) {
                value = above != nullptr ? above[x] : below[x];
            }
            row[x] = static_cast<uint8_t>(value);
        }
    }
}

}  // namespace primitives
