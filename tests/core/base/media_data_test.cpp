/*
 * Checks the data window of MediaData, the plane layout, binding and cropping of VideoData, the
 * pixel aspect calculation and the parameter checks of the base codec. The picture tests compare
 * pitches through one helper and derive the byte sizes from them. The codec test needs a concrete
 * decoder, so a stub fills in the frame calls and leaves Init, Close and GetInfo to the base
 * class.
 */
#include <gmock/gmock.h>

#include <vector>

#include "core/base/video_data.h"
#include "core/base/video_decoder.h"
#include "core/base/video_encoder.h"

namespace qre {
namespace {

std::vector<ptrdiff_t> Pitches(const VideoData& picture) {
    std::vector<ptrdiff_t> pitches;
    for (const PlaneInfo& plane : picture.Planes()) pitches.push_back(plane.pitch);
    return pitches;
}

TEST(MediaData, KeepsItsWindowInsideItsBuffer) {
    MediaData data(25);
    EXPECT_EQ(data.GetEndTime(), 0.0);
    // The buffer holds 25 bytes, so 26 is one too many; the window's start likewise may not move
    // before byte 0 or past byte 25.
    EXPECT_EQ(data.SetDataSize(26), Status::NotInitialized);
    ASSERT_EQ(data.SetDataSize(25), Status::Ok);
    EXPECT_EQ(data.MoveDataPointer(-1), Status::NotInitialized);
    EXPECT_EQ(data.MoveDataPointer(26), Status::NotInitialized);

    MediaData small(10);
    data.SetTime(2.5, 3.0);
    data.Data()[9] = 7;
    // Only what fits is moved: 10 of the 25 bytes go, with the start time, and 15 stay. Byte 9 is
    // therefore the last one in the small buffer.
    ASSERT_EQ(data.MoveDataTo(&small), Status::Ok);
    EXPECT_EQ(small.Data().back(), 7);
    EXPECT_EQ(small.GetStartTime(), 2.5);
    EXPECT_EQ(data.GetDataSize(), 15u);
    EXPECT_EQ(small.Append(data.Data()), Status::NoBufferSpace);
    // Moving data out only advances the window, so stepping back 10 bytes uncovers the same bytes
    // again: 15 + 10 = 25.
    ASSERT_EQ(data.MoveDataPointer(-10), Status::Ok);
    EXPECT_EQ(data.GetDataSize(), 25u);

    // A reset object reports an end time of -1, unlike a newly constructed one, which reports 0.
    data.Reset();
    EXPECT_EQ(data.GetEndTime(), -1.0);
}

// Each size is the sum of pitch times rows. YV12 at 3 by 3 gives 4 * 3 + 2 * 2 + 2 * 2 = 20, and
// BGR24 pads 5 * 3 = 15 bytes to 16. The 65536 square picture needs 2^34 bytes, which a 32-bit
// size would lose.
TEST(VideoData, LaysOutEachKindOfFormat) {
    const struct {
        ColorFormat format;
        int width, height, bitDepth;
        std::vector<ptrdiff_t> pitches;
        size_t size;
    } cases[] = {
        {ColorFormat::YV12, 32, 16, 0, {32, 16, 16}, 768},
        {ColorFormat::YV12, 3, 3, 0, {4, 2, 2}, 20},
        {ColorFormat::YUV420, 1, 1, 0, {1, 1, 1}, 3},
        {ColorFormat::YUV422, 4, 2, 10, {8, 4, 4}, 32},
        {ColorFormat::NV12, 5, 4, 0, {6, 6}, 36},
        {ColorFormat::YUY2, 5, 2, 0, {12}, 24},
        {ColorFormat::BGR24, 5, 2, 0, {16}, 32},
        {ColorFormat::BGR32, 65536, 65536, 0, {262144}, size_t{1} << 34},
        {ColorFormat::OPAQUE256, 0, 0, 0, {}, 256},
    };
    for (const auto& c : cases) {
        VideoData picture;
        ASSERT_EQ(picture.Init(c.width, c.height, c.format, c.bitDepth), Status::Ok);
        EXPECT_EQ(Pitches(picture), c.pitches);
        EXPECT_EQ(picture.GetMappingSize(), c.size);
    }
    EXPECT_EQ(VideoData().Init(8, 8, ColorFormat{24}), Status::InvalidStream);
    // A zero width is refused here, although OPAQUE256 above accepts 0 by 0 because it has no
    // planes.
    EXPECT_EQ(VideoData().Init(0, 8, ColorFormat::GRAY), Status::InvalidStream);
}

TEST(VideoData, BindsAndCrops) {
    VideoData picture;
    ASSERT_EQ(picture.SetAlignment(64), Status::Ok);
    ASSERT_EQ(picture.Init(720, 576, ColorFormat::YUV420), Status::Ok);
    ASSERT_EQ(picture.AllocImage(), Status::Ok);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(picture.Planes()[0].pointer) % 64, 0u);

    VideoData view = picture;
    EXPECT_EQ(view.Crop({.right = 721}), Status::InvalidParameter);
    ASSERT_EQ(view.Crop({.left = 8, .top = 8}), Status::Ok);
    EXPECT_EQ(view.GetWidth(), 712);
    // Cropping moves the view's pointers and leaves the picture's alone. Eight luma rows and
    // columns are four in the halved chroma plane.
    EXPECT_EQ(view.Planes()[1].pointer, picture.Planes()[1].Row(4) + 4);

    std::vector<uint8_t> surface(1024 * 576 * 3 / 2);
    // 720 * 576 bytes would hold the luma plane alone, without the chroma.
    EXPECT_EQ(picture.SetBufferPointer(surface.data(), 720 * 576), Status::NoBufferSpace);
    // The pitch follows from the size: 884736 bytes over 576 * 3 / 2 = 864 luma-wide rows is 1024.
    EXPECT_EQ(picture.CalcPitch(surface.size()), 1024u);
    ASSERT_EQ(picture.SetSurface(surface.data(), 1024), Status::Ok);
    EXPECT_THAT(Pitches(picture), testing::ElementsAre(1024, 512, 512));
    EXPECT_EQ(picture.GetDataSize(), surface.size());
}

TEST(ReduceAspectRatio, GivesThePixelRatio) {
    int x = 0;
    int y = 0;
    // The pixel ratio is (4 * 576) / (3 * 720) = 2304 / 2160, which reduces to 16 / 15.
    EXPECT_TRUE(ReduceAspectRatio(720, 576, 4, 3, x, y));
    EXPECT_EQ(std::pair(x, y), std::pair(16, 15));
}

class IdleDecoder : public VideoDecoder {
public:
    Status GetFrame(MediaData*, MediaData*) override { return Status::NotEnoughData; }
    Status Reset() override { return Status::Ok; }
    Status ResetSkipCount() override { return Status::Ok; }
    Status SkipVideoFrame(int) override { return Status::Ok; }
    int GetNumOfSkippedFrames() override { return 0; }
};

TEST(BaseCodec, KeepsItsAllocatorAndRefusesForeignParameters) {
    DefaultMemoryAllocator allocator;
    VideoDecoderParams own;
    VideoDecoderParams borrowed;
    borrowed.allocator = &allocator;

    IdleDecoder decoder;
    // Once initialised with or without a caller's allocator, the decoder accepts the same choice
    // again but not the other until it is closed. Running both orders on one decoder shows that
    // Close clears the choice.
    for (auto [first, second] : {std::pair(&own, &borrowed), std::pair(&borrowed, &own)}) {
        EXPECT_EQ(decoder.Init(first), Status::Ok);
        EXPECT_EQ(decoder.Init(first), Status::Ok);
        EXPECT_EQ(decoder.Init(second), Status::InitFailed);
        EXPECT_EQ(decoder.Close(), Status::Ok);
    }
    VideoEncoderParams foreign;
    // Parameters of the wrong type are reported as if the pointer were null.
    EXPECT_EQ(decoder.GetInfo(&foreign), Status::NullArgument);
    VideoData picture;
    EXPECT_EQ(decoder.PreviewLastFrame(&picture), Status::NotInitialized);
}

}  // namespace
}  // namespace qre
