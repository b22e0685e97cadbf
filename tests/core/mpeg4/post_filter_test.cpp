/*
 * Runs the deblocking and deringing filters on tiny luma pictures whose results can be written out
 * by hand. With no filter switched on, Apply hands back the picture it was given.
 */
#include "core/mpeg4/decoder/post_filter.h"

#include <gtest/gtest.h>

namespace qre::mpeg4 {
namespace {

std::vector<int> LumaRow(const Picture& picture, int x, int y, int count) {
    const uint8_t* first = picture.Macroblock(0, 0).planes[0].At(x, y).origin;
    return {first, first + count};
}

TEST(Mpeg4PostFilter, SmoothsAStepBelowTwiceTheQuantiser) {
    const Picture picture(1, 1);
    for (int y = 0; y < 16; ++y) std::fill_n(picture.Macroblock(0, 0).planes[0].At(8, y).origin, 8, 16);
    PostFilter filter;
    EXPECT_EQ(&filter.Apply(picture, 16, 16, 9), &picture);
    filter.deblock[0] = true;
    EXPECT_EQ(LumaRow(filter.Apply(picture, 16, 16, 9), 3, 0, 10), (std::vector{0, 1, 2, 4, 6, 10, 12, 14, 15, 16}));
    // The step of 16 is below 2 * 9 = 18 but not below 2 * 8.
    EXPECT_EQ(LumaRow(filter.Apply(picture, 16, 16, 8), 3, 0, 10), LumaRow(picture, 3, 0, 10));
}

TEST(Mpeg4PostFilter, DeringsInnerBlocksByHalfTheQuantiserAtMost) {
    const Picture picture(2, 2);
    // Column 3 lies in a block at the picture's edge and keeps its 12; column 11 lies in an inner
    // block and falls by 8 / 2 = 4.
    for (const int x : {3, 11}) *picture.Macroblock(0, 0).planes[0].At(x, 11).origin = 12;
    PostFilter filter;
    filter.dering[0] = true;
    EXPECT_EQ(LumaRow(filter.Apply(picture, 32, 32, 8), 3, 11, 10), (std::vector{12, 0, 0, 0, 0, 0, 0, 2, 8, 2}));
}

}  // namespace
}  // namespace qre::mpeg4
