#include "core/mjpeg/mjpeg_video_decoder.h"
#include "support/compare.h"
#include "support/core_video.h"
#include "support/referee.h"

namespace test {
namespace {

using qre::MJPEGVideoDecoder;

Path Clip(const std::string& sampling, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return referee::Fixture(
        "mjpeg_" + sampling + "_" + size + ".mjpeg",
        referee::VideoSource(96, 64, 2) + " -s " + size + " -pix_fmt yuvj" + sampling + "p -huffman default -q:v 3");
}

Bytes WithoutHuffmanTables(Bytes stream) {
    constexpr uint8_t kMarker[] = {0xFF, 0xC4};
    for (auto at = stream.begin(); (at = std::ranges::search(stream, kMarker).begin()) != stream.end();) {
        stream.erase(at, at + 2 + (at[2] << 8 | at[3]));
    }
    return stream;
}

Bytes PackedAsYuy2(ByteSpan planar, int width, int height) {
    const int pairs = (width + 1) / 2;
    Bytes packed;
    for (; !planar.empty(); planar = planar.subspan((width + 2 * pairs) * height)) {
        for (int i = 0; i < pairs * height; ++i) {
            const uint8_t* luma = &planar[i / pairs * width + i % pairs * 2];
            const uint8_t* cb = &planar[width * height + i];
            packed.insert(packed.end(), {luma[0], cb[0], luma[1], cb[pairs * height]});
        }
    }
    return packed;
}

TEST(MjpegDecoder, MatchesTheRefereeAcrossChangesOfFormatAndPadding) {
    Bytes stream;
    Bytes expected;
    const auto append = [&](const Bytes& images, const Bytes& samples) {
        stream.insert(stream.end(), images.begin(), images.end());
        stream.resize(stream.size() + 9);
        expected.insert(expected.end(), samples.begin(), samples.end());
    };
    append(ReadFile(Clip("420", 35, 21)), referee::DecodeVideo(Clip("420", 35, 21)));
    append(WithoutHuffmanTables(ReadFile(Clip("420", 96, 64))), referee::DecodeVideo(Clip("420", 96, 64)));
    append(ReadFile(Clip("422", 50, 33)), PackedAsYuy2(referee::DecodeVideo(Clip("422", 50, 33)), 50, 33));
    EXPECT_LE(MaxDifference(DecodeAtCore(MJPEGVideoDecoder(), stream).samples, expected), 2);
}

TEST(MjpegDecoder, DeliversOtherSamplingsAsBgr) {
    const Path clip = Clip("444", 35, 21);
    EXPECT_GE(
        Psnr(DecodeAtCore(MJPEGVideoDecoder(), ReadFile(clip)).samples, referee::DecodeVideo(clip, "-pix_fmt bgr24")),
        45);
}

TEST(MjpegDecoder, WeavesTwoFieldsIntoAFrame) {
    const Bytes stream = ReadFile(Clip("420", 96, 64));
    const CoreFrames fields = DecodeAtCore(MJPEGVideoDecoder(), stream);
    const CoreFrames frames = DecodeAtCore(MJPEGVideoDecoder(), stream, {.width = 96, .height = 128});
    ASSERT_EQ(frames.times.size(), 1U);
    for (int y = 0; y < 128; ++y) {
        EXPECT_TRUE(SameBytes(frames[0].subspan(96 * y, 96), fields[y % 2].subspan(96 * (y / 2), 96)));
    }
}

TEST(MjpegDecoder, FailsOnDamage) {
    Bytes stream = ReadFile(Clip("420", 96, 64));
    stream[1000] = 0xFF;
    stream[1001] = 0xD9;
    EXPECT_EQ(DecodeAtCore(MJPEGVideoDecoder(), stream).status, qre::Status::Failed);
}

}  // namespace
}  // namespace test
