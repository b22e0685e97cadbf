// H.261, H.263 and Motion JPEG through the C interface.
#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// The library does not know these files by their extensions.
Bytes Decode(const Path& file) {
    int32_t type = file.extension() == ".h261" ? KST_STREAM_TYPE_H261 : KST_STREAM_TYPE_H263;
    if (file.extension() == ".3gp") type = KST_STREAM_TYPE_MP4;
    return Join(PullAll(Socket::File(file).Type(type),
                        Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
}

TEST(H26x, DecodesTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    for (const corpus::Entry& entry : corpus::Entries("h263/")) {
        if (entry.codecs == "h261") continue;
        const Bytes expected = referee::DecodeVideo(entry.path);
        EXPECT_GE(WorstFramePsnr(Decode(entry.path), expected, expected.size() / entry.frames), 55) << entry.name;
    }
}

// Its pictures start inside bytes and have only ten GOBs, and the last has none. The referee leaves those gaps
// unwritten.
TEST(H26x, DecodesAnIncompleteH261Stream) {
    SKIP_WITHOUT_CORPUS();
    constexpr size_t kFrameSize = 352 * 288 * 3 / 2;
    const Path file = corpus::File("h263/short.h261");
    const Bytes actual = Decode(file);
    const Bytes expected = referee::DecodeVideo(file);
    ASSERT_EQ(actual.size(), 8 * kFrameSize);
    for (size_t at = 0; at < 7 * kFrameSize; at += kFrameSize) {
        EXPECT_GE(Psnr(ByteSpan(actual).subspan(at, 352 * 240), ByteSpan(expected).subspan(at, 352 * 240)), 55);
    }
}

TEST(H26x, EncodersHoldTheirBitRate) {
    constexpr int kBitrate = 200'000;
    constexpr int kFrames = 600;
    const Path source = TempFile("in.yuv", referee::Ffmpeg(referee::VideoSource(176, 144, kFrames) + " -f rawvideo -"));
    for (const auto& [type, name] : {std::pair(KST_STREAM_TYPE_H261, "out.h261"), {KST_STREAM_TYPE_H263, "out.h263"}}) {
        const Path file = Convert(Socket::File(source).Add(Yuv(176, 144, 30000.0 / 1001)),
                                  Socket::NewFile(name).Type(type).Add(Video(type).Bitrate(kBitrate)));
        EXPECT_NEAR(ReadFile(file).size() * 8 / 20.0, kBitrate, 0.15 * kBitrate) << name;
        EXPECT_GE(Psnr(referee::DecodeVideo(file), ReadFile(source)), 28) << name;
        EXPECT_GE(Psnr(Decode(file), referee::DecodeVideo(file)), 55) << name;
    }
}

TEST(H26x, ACustomSizeKeepsItsPixelShapeAndFrameRate) {
    const Path source = referee::Fixture("h26x_source.mp4", referee::VideoSource(320, 240, 4));
    const Path file = Convert(Socket::File(source),
                              Socket::NewFile("out.h263").Type(KST_STREAM_TYPE_H263).Add(Video(KST_STREAM_TYPE_H263)));
    const referee::Record stream = referee::Probe(file).at(0);
    EXPECT_EQ(stream.at("sample_aspect_ratio"), "1:1");
    EXPECT_EQ(stream.at("r_frame_rate"), "25/1");
}

TEST(MotionJpeg, DecodesAnAviAtFullRange) {
    const Path clip =
        referee::Fixture("mjpeg_420.avi", referee::VideoSource(96, 64, 3) + " -c:v mjpeg -pix_fmt yuvj420p");
    EXPECT_LE(MaxDifference(DecodeVideo(clip), referee::DecodeVideo(clip)), 2);
}

TEST(MotionJpeg, DecodesTheBaselineFilesOfTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    for (const corpus::Entry& entry : corpus::Entries("mjpeg/")) {
        if (entry.codecs.find("Baseline") == std::string::npos) continue;
        const Path movie = TempFile("movie.avi", {});
        referee::Ffmpeg("-y -i " + Quote(entry.path) + " -an -frames:v 3 -c copy -vtag MJPG " + Quote(movie));
        std::string options = entry.dimensions.ends_with("gbrp") ? "-pix_fmt yuv420p" : "-pix_fmt yuvj420p";
        // The referee puts this file's first field at the bottom.
        if (entry.name == "mjpeg/mjpeg_field_order.avi") options += " -vf il=ls=1:cs=1";
        const Bytes expected = referee::DecodeVideo(movie, options);
        if (entry.name == "mjpeg/avidmeridianntsc.mov") {
            // Its images have 245 lines, and are brought to the 240 that the container states.
            EXPECT_EQ(DecodeVideo(movie).size(), 3U * 320 * 240 * 3 / 2);
            continue;
        }
        EXPECT_GE(Psnr(DecodeVideo(movie), expected), 35) << entry.name;
    }
}

}  // namespace
}  // namespace test
