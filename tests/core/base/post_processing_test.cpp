/*
 * Runs small pictures through VideoProcessing and compares the resulting samples. Most inputs are
 * flat, with one level per plane, so resizing cannot change the expected value and any difference
 * comes from depth, range or plane order. The deinterlacing test numbers its rows instead, which
 * shows where each output row was taken from.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "core/base/post_processing/video_processing.h"

namespace qre {
namespace {

using testing::Each;
using testing::ElementsAre;

// A picture whose every sample in plane i is `levels[i]`.
struct Picture : VideoData {
    // Filling covers the whole plane, row padding included, because Plane later returns those
    // bytes too. Planes without a level are left unfilled, which suits outputs. EXPECT is used
    // since ASSERT returns a value-less return, which a constructor cannot hold.
    Picture(int width, int height, ColorFormat format, std::vector<int> levels = {}, int bitDepth = 0) {
        EXPECT_EQ(Init(width, height, format, bitDepth), Status::Ok);
        EXPECT_EQ(AllocImage(), Status::Ok);
        for (size_t i = 0; i < levels.size(); ++i) {
            const PlaneInfo& plane = Planes()[i];
            if (plane.sampleSize == 1) std::fill_n(plane.pointer, plane.Size(), levels[i]);
            if (plane.sampleSize == 2)
                std::fill_n(reinterpret_cast<uint16_t*>(plane.pointer), plane.Size() / 2, levels[i]);
        }
    }

    std::vector<uint8_t> Plane(int index) const {
        return {Planes()[index].pointer, Planes()[index].pointer + Planes()[index].Size()};
    }
};

void ExpectLevels(VideoData& in, Picture& out, const std::vector<int>& levels) {
    ASSERT_EQ(VideoProcessing().GetFrame(&in, &out), Status::Ok);
    for (int i = 0; i < out.GetPlaneCount(); ++i) EXPECT_THAT(out.Plane(i), Each(levels[i])) << "plane " << i;
}

TEST(VideoProcessing, NarrowsMapsRangesAndResizes) {
    Picture deep(8, 8, ColorFormat::YUV420, {1023, 514, 1}, 10);
    Picture same(8, 8, ColorFormat::YUV420);
    Picture swappedAndSmaller(4, 6, ColorFormat::YV12);
    // Ten bits become eight by dividing by 4 with rounding: 514 / 4 = 128.5 gives 129, and 1023 /
    // 4 rounds to 256 but is held at 255.
    ExpectLevels(deep, same, {255, 129, 0});
    // YV12 stores the two chroma planes in the opposite order, so 129 and 0 change places.
    ExpectLevels(deep, swappedAndSmaller, {255, 0, 129});

    Picture mapped(8, 8, ColorFormat::YUV420_RANGEMAP, {100, 156, 156});
    mapped.Planes()[0].rangeCoefficient = 0;
    mapped.Planes()[1].rangeCoefficient = 7;
    // A coefficient c scales the distance from 128 by (c + 9) / 8. For 100 and c = 0, -28 * 9 / 8
    // = -31.5 gives 97; for 156 and c = 7, 28 * 2 gives 184. Plane 2 has no coefficient and keeps
    // 156.
    ExpectLevels(mapped, same, {97, 184, 156});

    Picture deepAndLarger(12, 10, ColorFormat::YUV420, {}, 10);
    ASSERT_EQ(VideoProcessing().GetFrame(&deep, &deepAndLarger), Status::Ok);
    // Plane returns bytes, and a 10-bit sample spans two, so the comparison is with another
    // picture rather than with a single level.
    EXPECT_EQ(deepAndLarger.Plane(1), Picture(12, 10, ColorFormat::YUV420, {1023, 514, 1}, 10).Plane(1));
}

TEST(VideoProcessing, ConvertsThroughAnIntermediateFormatOrRefuses) {
    VideoProcessing chain;
    Picture white(2, 1, ColorFormat::BGR24, {255});
    Picture packed(2, 1, ColorFormat::UYVY);
    ASSERT_EQ(chain.GetFrame(&white, &packed), Status::Ok);
    // White becomes luma 235 with neutral chroma 128, in the byte order U, Y, V, Y.
    EXPECT_THAT(packed.Plane(0), ElementsAre(128, 235, 128, 235));
    // A successful conversion marks the input as used up.
    EXPECT_EQ(white.GetDataSize(), 0u);

    Picture withAlpha(2, 1, ColorFormat::YUV444A);
    EXPECT_EQ(chain.GetFrame(&withAlpha, &packed), Status::NotImplemented);
    Picture small(2, 2, ColorFormat::BGR565);
    Picture large(4, 4, ColorFormat::BGR565);
    EXPECT_EQ(chain.GetFrame(&small, &large), Status::Unsupported);
    VideoData empty;
    EXPECT_EQ(chain.GetFrame(&empty, &packed), Status::NotEnoughData);

    // Four added filters fit in the chain; the fifth is refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(chain.AddFilter(std::make_unique<Deinterlacing>()), Status::Ok);
    EXPECT_EQ(chain.AddFilter(std::make_unique<Deinterlacing>()), Status::NoBufferSpace);
}

TEST(VideoProcessing, CropsThenKeepsTheFirstField) {
    VideoProcessingParams params;
    params.deinterlacingMethod = 1;
    params.cropRect = {.top = 2};
    VideoProcessing chain;
    ASSERT_EQ(chain.Init(&params), Status::Ok);

    // Cropping two rows leaves 2, 3, 4, 5. Top field first keeps 2 and 4 and doubles them, bottom
    // field first does so with 3 and 5, and a frame passes unchanged. The pictures are one pixel
    // wide, so each byte is a row.
    const std::pair<PictureStructure, std::vector<uint8_t>> cases[] = {
        {PictureStructure::Frame, {2, 3, 4, 5}},
        {PictureStructure::TopFieldFirst, {2, 2, 4, 4}},
        {PictureStructure::BottomFieldFirst, {3, 3, 5, 5}}};
    for (const auto& [structure, rows] : cases) {
        Picture in(1, 6, ColorFormat::GRAY);
        for (uint8_t y = 0; y < 6; ++y) *in.Planes()[0].Row(y) = y;
        in.pictureStructure = structure;
        Picture out(1, 4, ColorFormat::GRAY);
        ASSERT_EQ(chain.GetFrame(&in, &out), Status::Ok);
        EXPECT_EQ(out.Plane(0), rows);
        EXPECT_EQ(out.pictureStructure, PictureStructure::Frame);
    }
}

}  // namespace
}  // namespace qre
