// H.261, H.263 and Motion JPEG through the C interface.
#include "support/compare.h"
#include "support/corpus.h"
#include "support/corpus_files.h"
#include "support/job.h"
#include "support/referee.h"

#include <algorithm>
#include <sstream>

namespace test {
namespace {

// The library does not know bare H.261 and H.263 by their extensions; a 3GP file it knows by its own.
Bytes Decode(const Path& file) {
    Socket input = Socket::File(file);
    if (file.extension() != ".3gp")
        input.Type(file.extension() == ".h261" ? KST_STREAM_TYPE_H261 : KST_STREAM_TYPE_H263);
    return Join(PullAll(input, Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
}

TEST(H26x, DecodesTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const corpus::Entry& entry : corpus::Entries("h263/")) {
        if (entry.codecs == "h261") continue;
        ++tested;
        const Bytes expected = referee::DecodeVideo(entry.path);
        EXPECT_GE(WorstFramePsnr(Decode(entry.path), expected, expected.size() / entry.frames), 55) << entry.name;
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no H.263 stream";
}

// Its pictures start inside bytes and have only ten GOBs, and the last has none. The referee leaves those gaps
// unwritten.
TEST(H26x, DecodesAnIncompleteH261Stream) {
    SKIP_WITHOUT_CORPUS_FILES("h263/short.h261");
    constexpr size_t kFrameSize = 352 * 288 * 3 / 2;
    const Path file = corpus::File("h263/short.h261");
    const Bytes actual = Decode(file);
    const Bytes expected = referee::DecodeVideo(file);
    ASSERT_EQ(actual.size(), 8 * kFrameSize);
    for (size_t at = 0; at < 7 * kFrameSize; at += kFrameSize) {
        EXPECT_GE(Psnr(ByteSpan(actual).subspan(at, 352 * 240), ByteSpan(expected).subspan(at, 352 * 240)), 55);
    }
}

// H.261 has no picture type, so the referee says this of every H.261 stream, the corpus's too.
std::string ComplaintsBeyondKeyFrames(const Path& file) {
    std::istringstream lines(referee::Complaints(file));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("warning: first frame is no keyframe") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

// Twenty seconds of each; 720p at ten pictures a second to keep the test short.
TEST(H26x, EncodersHoldTheirBitRate) {
    struct Case {
        int32_t type;
        const char* name;
        int width, height;
        int rate;  // pictures per second
        int bitrate;
    };
    constexpr Case kCases[] = {
        {KST_STREAM_TYPE_H261, "out.h261", 176, 144, 30, 200'000},
        {KST_STREAM_TYPE_H263, "out.h263", 176, 144, 30, 200'000},
        {KST_STREAM_TYPE_H263, "out.h263", 320, 240, 30, 400'000},
        {KST_STREAM_TYPE_H263, "out.h263", 1280, 720, 10, 1'500'000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.name);
        const std::string rate = std::to_string(c.rate);
        const Path source = TempFile(
            "in.yuv", referee::Ffmpeg(referee::VideoSource(c.width, c.height, 20 * c.rate, rate) + " -f rawvideo -"));
        const Path file = Convert(Socket::File(source).Add(Yuv(c.width, c.height, c.rate)),
                                  Socket::NewFile(c.name).Type(c.type).Add(Video(c.type).Bitrate(c.bitrate)));
        EXPECT_NEAR(ReadFile(file).size() * 8 / 20.0, c.bitrate, 0.15 * c.bitrate);
        EXPECT_EQ(ComplaintsBeyondKeyFrames(file), "");
        EXPECT_GE(Psnr(referee::DecodeVideo(file), ReadFile(source)), 28);
        EXPECT_GE(Psnr(Decode(file), referee::DecodeVideo(file)), 55);
    }
}

// Above 30 Hz a picture's share of the bits is small, but the output may run over for as long as at 30 Hz before
// pictures are dropped, and only once the quantiser is at 31.
TEST(H26x, AFastH263StreamKeepsItsPictures) {
    constexpr int kPictures = 60;
    constexpr int kBitRate = 500'000;
    const Path source = referee::Fixture("cif60.yuv", referee::VideoSource(352, 288, kPictures));
    for (const int rate : {90, 120}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const Path file = Convert(
            Socket::File(source).Add(Yuv(352, 288, rate)),
            Socket::NewFile("fast.h263").Type(KST_STREAM_TYPE_H263).Add(Video(KST_STREAM_TYPE_H263).Bitrate(kBitRate)));
        EXPECT_EQ(referee::Probe(file, "-count_frames -show_streams").at(0).at("nb_read_frames"),
                  std::to_string(kPictures));
        const double seconds = static_cast<double>(kPictures) / rate;
        EXPECT_LE(ReadFile(file).size() * 8.0, kBitRate * (seconds + 1.0 / 3));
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

// A camera's AVI names another program in the stream header's handler and Motion JPEG in the bitmap's compression code:
// the compression code types the stream, as the referee reads it.
TEST(MotionJpeg, IsTypedByTheBitmapsCompressionCodeWhateverTheHandler) {
    Bytes avi = ReadFile(
        referee::Fixture("mjpeg_handler.avi", referee::VideoSource(96, 64, 3) + " -c:v mjpeg -pix_fmt yuvj420p"));
    // The stream header's fccType, followed by its fccHandler.
    const auto type = std::ranges::search(avi, std::string_view("vids"));
    ASSERT_FALSE(type.empty());
    const auto handler = avi.begin() + (type.end() - avi.begin());
    ASSERT_TRUE(std::equal(handler, handler + 4, "MJPG"));
    std::copy_n("SPMP", 4, handler);
    const Path clip = TempFile("spmp.avi", avi);

    EXPECT_EQ(StreamInfo_streamType(Probe(clip).PinAt(0).Info()), KST_STREAM_TYPE_MJPEG);
    EXPECT_LE(MaxDifference(DecodeVideo(clip), referee::DecodeVideo(clip)), 2);
}

// 4:2:2 planes, as the referee writes them, packed as the decoder delivers them.
Bytes PackedAsYuy2(ByteSpan planar, int width, int height) {
    const int pairs = (width + 1) / 2;
    Bytes packed;
    for (; planar.size() >= size_t(width + 2 * pairs) * height; planar = planar.subspan((width + 2 * pairs) * height)) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < pairs; ++x) {
                const uint8_t* luma = &planar[y * width + 2 * x];
                const uint8_t* cb = &planar[width * height + y * pairs + x];
                packed.insert(packed.end(), {luma[0], cb[0], luma[2 * x + 1 < width ? 1 : 0], cb[pairs * height]});
            }
        }
    }
    return packed;
}

Bytes DecodeYuy2(const Path& file, int width, int height) {
    return Join(PullAll(Socket::File(file),
                        Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUY2).Size(width, height)));
}

// The AVI files are read as they are; the others are first put in AVI, since the library's MP4 reader knows Motion
// JPEG only by its MPEG-4 object type.
TEST(MotionJpeg, DecodesTheBaselineFilesOfTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const corpus::Entry& entry : corpus::Entries("mjpeg/")) {
        if (entry.codecs.find("Baseline") == std::string::npos) continue;
        SCOPED_TRACE(entry.name);
        Path movie = entry.path;
        if (movie.extension() != ".avi") {
            movie = TempFile("movie.avi", {});
            referee::Ffmpeg("-y -i " + Quote(entry.path) + " -an -frames:v 3 -c copy -vtag MJPG " + Quote(movie));
        }
        const referee::Record stream = referee::Probe(movie).at(0);
        const int width = std::stoi(stream.at("width"));
        const int height = std::stoi(stream.at("height"));
        ++tested;
        const auto streams = corpus::ReadAviStreams(movie);
        const auto video = std::ranges::find(streams, "vids", &corpus::AviStream::type);
        ASSERT_NE(video, streams.end());
        if (video->width != width || video->height != height) {
            // Its images are of another size than the container states: the referee delivers them whole, the
            // library resizes them to the stated size. The decoder's own output is held to the referee's in the core's
            // tests.
            const Bytes expected =
                referee::DecodeVideo(movie, "-vf scale=" + std::to_string(video->width) + ":" +
                                                std::to_string(video->height) + " -pix_fmt yuvj420p");
            EXPECT_GE(Psnr(DecodeVideo(movie), expected), 35);
            continue;
        }
        if (stream.at("pix_fmt") == "yuvj422p") {
            const Bytes expected = PackedAsYuy2(referee::DecodeVideo(movie, "-pix_fmt yuvj422p"), width, height);
            EXPECT_LE(MaxDifference(DecodeYuy2(movie, width, height), expected), 2);
        } else {
            EXPECT_GE(Psnr(DecodeVideo(movie), referee::DecodeVideo(movie, "-pix_fmt yuv420p")), 35);
        }
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no Baseline Motion JPEG";
}

}  // namespace
}  // namespace test
