/*
 * Compares block copies with coordinates clamped to a 3x2 plane, and in-place padding with a
 * written-out result.
 */
#include "primitives/edge_extension.h"

#include <gmock/gmock.h>

namespace primitives {
namespace {

TEST(EdgeExtension, EverySampleIsTheNearestOneOfThePlane) {
    const std::vector<uint8_t> plane = {1, 2, 3, 4, 5, 6};
    for (int position = 0; position < 14 * 14; ++position) {
        // From -8 to 5, so the 5x4 block also falls wholly outside on each side.
        const int x = position % 14 - 8;
        const int y = position / 14 - 8;
        std::vector<uint8_t> block(5 * 4);
        CopyWithEdgeExtension<uint8_t>({plane.data(), 3, 3, 2}, x, y, {block.data(), 5, 5, 4});
        for (int i = 0; i < 5 * 4; ++i) {
            // At x = -1, y = 1, sample 7 clamps to column 1, row 1: plane[4], which is 5.
            ASSERT_EQ(block[i], plane[3 * std::clamp(y + i / 5, 0, 1) + std::clamp(x + i % 5, 0, 2)]) << x << " " << y;
        }
    }

    std::vector<uint16_t> padded = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0};
    ExtendEdges<uint16_t>({&padded[5], 4, 2, 2}, 1, 1);
    EXPECT_THAT(padded, testing::ElementsAre(1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4));
}

}  // namespace
}  // namespace primitives
