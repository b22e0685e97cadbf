/*
 * Checks how a frame derives strides and sizes from its dimensions and format, and how it then
 * places its planes in memory that the caller supplies. The layout comes from init() and the
 * addresses from attach(), so init() must succeed first.
 */
#include "codecs/media/video_frame.h"

#include <gmock/gmock.h>

namespace dazud::codecs {
namespace {

std::vector<int32_t> strides(const VideoFrame& frame) {
    std::vector<int32_t> result;
    for (const PlaneInfo& plane : frame.planes()) result.push_back(plane.stride);
    return result;
}

TEST(VideoFrame, RoundsOddSizesUpInEveryKindOfFormat) {
    using enum ColorFormat;
    struct Case {
        ColorFormat format;
        std::vector<int32_t> strides;
        int32_t size;
    };
    const Case cases[] = {
        {YV12, {10, 5, 5}, 50},  {NV12, {10, 10}, 50},  {YUV420, {9, 5, 5}, 47},     {YUV411, {9, 3, 3}, 45},
        {YUV422, {9, 5, 5}, 57}, {YVU9, {9, 3, 3}, 33}, {YUV420A, {9, 5, 5, 9}, 74}, {YUY2, {20}, 60},
        {Y411, {18}, 54},        {Y41P, {24}, 72},      {BGR24, {28}, 84},           {BGR565, {18}, 54},
        {BGRA32, {36}, 108},     {GRAY, {9}, 27},
    };
    // For 9x3, YUV420 needs 9 * 3 for luma and 5 * 2 for each chroma plane, 47 in all. YV12 has an
    // even luma stride of 10 and so needs 50. BGR24 rounds its 27 bytes a row up to 28.
    for (const Case& c : cases) {
        VideoFrame frame;
        ASSERT_TRUE(frame.init(9, 3, c.format));
        EXPECT_EQ(strides(frame), c.strides) << static_cast<int>(c.format);
        EXPECT_EQ(frame.sizeInBytes(), c.size) << static_cast<int>(c.format);
    }
}

TEST(VideoFrame, HonoursADepthOrAStrideThatIsAskedFor) {
    VideoFrame frame;
    ASSERT_TRUE(frame.init(640, 480, ColorFormat::YUV420, 10));
    // Ten-bit samples take two bytes, which doubles 640 and 320.
    EXPECT_THAT(strides(frame), testing::ElementsAre(1280, 640, 640));
    ASSERT_TRUE(frame.init(640, 480, ColorFormat::YUV420, 0, 640));
    // A stride that is asked for applies to the chroma planes too, though 320 would do for them.
    EXPECT_THAT(strides(frame), testing::ElementsAre(640, 640, 640));
    EXPECT_TRUE(frame.init(640, 480, ColorFormat::YUY2, 0, 1280));
    EXPECT_FALSE(frame.init(640, 480, ColorFormat::YUV420, 0, 639));
    EXPECT_FALSE(frame.init(640, 480, ColorFormat::YUV420, 0, -640));
    // The sizes overflow 32 bits, and init() must refuse instead of wrapping round to a small
    // size.
    EXPECT_FALSE(frame.init(INT32_MAX, INT32_MAX, ColorFormat::Y41P, INT32_MAX));
}

TEST(VideoFrame, LaysItsPlanesOverMemoryThatIsLargeEnough) {
    std::vector<uint8_t> memory(24);
    VideoFrame frame;
    EXPECT_FALSE(frame.attach(memory.data(), 24));
    ASSERT_TRUE(frame.init(4, 4, ColorFormat::YUV420));
    EXPECT_FALSE(frame.attach(memory.data(), 23));
    ASSERT_TRUE(frame.attach(memory.data(), 24));
    // The planes take 16 + 4 + 4 bytes, so the third starts at 20.
    EXPECT_EQ(frame.plane(2)->data, &memory[20]);
    EXPECT_EQ(frame.plane(3), nullptr);

    EXPECT_FALSE(frame.init(nullptr));
    // A failed init() also drops the attached memory, so no plane is left pointing at it.
    EXPECT_EQ(frame.plane(2)->data, nullptr);
}

}  // namespace
}  // namespace dazud::codecs
